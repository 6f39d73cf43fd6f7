/*
 * Builds the input files of the recoder tests in memory, together with the text or table expected
 * after recoding. The contents follow from index formulas, so the same sizes give the same bytes
 * on each run. make_dbf and make_memo_table compose rows and leave header, descriptors and record
 * order to make_table, while put_le stores the multi-byte numbers. shifted performs in code the
 * mapping that shift_table spells out as text, and recoded_by_field_rule applies a mapping to a
 * finished table.
 */
#include "recoder_files.h"

#include "block_io.h"
#include "dbf_recode.h"

#include <algorithm>

std::string shift_table()
{
    std::string t;
    for (int c = 'a'; c <= 'z'; ++c)
        t += std::to_string(c) + " " + std::to_string(c == 'z' ? 'a' : c + 1) + "\r\n";
    return t;
}

std::string shifted(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    return text;
}

// Overwrites in place and never lengthens s, so the caller must size the string first. 300 in 2
// bytes becomes 0x2C 0x01; higher bits that do not fit are dropped.
void put_le(std::string& s, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string make_table(unsigned char version, const std::vector<DbfField>& fields,
                       const std::vector<std::string>& records, int record_count)
{
    // The 1 is the deletion mark before the fields, which each string in records must already
    // contain. Fields of 20 and 10 bytes give a record length of 31.
    std::uint64_t record_length = 1;
    for (const DbfField& f : fields)
        record_length += static_cast<std::uint64_t>(f.length);
    if (record_count < 0)
        record_count = static_cast<int>(records.size());
    std::string t(32, '\0');
    t[0] = static_cast<char>(version);
    put_le(t, 4, static_cast<std::uint32_t>(record_count), 4);
    // The header length counts the descriptors and the closing 0x0D: two fields give 32 + 64 + 1 =
    // 97, the offset of the first record.
    put_le(t, 8, 32 + 32 * fields.size() + 1, 2);
    put_le(t, 10, record_length, 2);
    for (const DbfField& f : fields) {
        std::string d(32, '\0');
        d[0] = 'F';
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        t += d;
    }
    t += '\r';
    for (const std::string& r : records)
        t += r;
    return t + '\x1A';
}

std::string make_dbf(int records, int fields, int length, bool recoded)
{
    std::vector<DbfField> descriptors;
    for (int f = 0; f < fields; ++f)
        descriptors.push_back({'C', length});
    std::vector<std::string> rows;
    for (int r = 0; r < records; ++r) {
        std::string text(static_cast<std::size_t>(fields * length), ' ');
        // 7 and 26 share no factor, so the text passes through all 26 letters before it repeats;
        // row 0 starts a, h, o, v, c. Each further row starts one letter later, so neighbouring
        // records differ.
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(r)) % 26);
        rows.push_back(' ' + (recoded ? shifted(text) : text));
    }
    std::string t = make_table(0x03, descriptors, rows);
    // Fields named A, B, ... as dBASE would have them.
    for (int f = 0; f < fields; ++f)
        t[32 + 32 * static_cast<std::size_t>(f)] = static_cast<char>('A' + f % 26);
    return t;
}

std::string recoded_by_field_rule(std::string t, const std::function<std::string(std::string)>& recode)
{
    const dbf::TableLayout layout = dbf::read_table_layout(reinterpret_cast<const unsigned char*>(t.data()),
                                                           std::min<std::size_t>(t.size(), 65536));
    const std::uint64_t header_length = layout.header_length, record_length = layout.record_length;
    const std::int32_t count = layout.record_count;
    if (record_length == 0 || layout.text_fields.empty() || count < 1)
        return t;
    for (std::uint64_t r = 0; r < static_cast<std::uint64_t>(count); ++r) {
        for (const dbf::CharField& f : layout.text_fields) {
            const std::uint64_t from = header_length + r * record_length + f.offset;
            // Fields replaced before this point stay replaced; only the rest of the table is left
            // as it was.
            if (from + f.length > t.size())
                return t;
            // recode must return as many bytes as it is given, or the replacement would move
            // everything behind it and the offsets of later fields would be wrong.
            t.replace(from, f.length, recode(t.substr(from, f.length)));
        }
    }
    return t;
}

std::pair<std::string, std::string> make_memo_table(int records)
{
    // Block 0 is kept for the memo file's header, so the first memo starts at block 1.
    std::string memo(512, '\0');
    std::vector<std::string> rows;
    for (int r = 0; r < records; ++r) {
        std::string name(20, ' '), text(1500, ' ');
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(r)) % 26);
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 5 + static_cast<std::size_t>(r)) % 26);
        const std::string block = std::to_string(memo.size() / 512);
        rows.push_back(" " + name + std::string(10 - block.size(), ' ') + block);
        memo += text + "\x1a\x1a";
        // Rounds up to whole blocks, as the pointers count in 512 bytes: 1500 bytes and the two
        // end marks make 1502, padded to 1536. The records therefore point to blocks 1, 4, 7 and
        // so on.
        memo.resize((memo.size() + 511) / 512 * 512, '\0');
    }
    // The header holds the next free block: with two records the file is 3584 bytes long and the
    // number is 7.
    put_le(memo, 0, memo.size() / 512, 4);
    return {make_table(0x83, {{'C', 20}, {'M', 10}}, rows), memo};
}

std::string make_doc(std::size_t text_size, bool recoded, std::size_t tail)
{
    std::string d(128, '\0');
    d[0] = 0x31;
    d[1] = static_cast<char>(0xBE);
    put_le(d, 14, 128 + text_size, 4);
    std::string text(text_size, ' ');
    for (std::size_t i = 0; i < text_size; ++i)
        text[i] = static_cast<char>('a' + (i * 5) % 26);
    d += recoded ? shifted(text) : text;
    return d + std::string(tail, '\x01');
}

std::string as_format_3_record(std::string record)
{
    if (!record.starts_with("LT-PROGRESS 4\n") || record.size() < transfer_page)
        return {};
    record[12] = '3';
    auto* bytes = reinterpret_cast<unsigned char*>(record.data());
    const std::uint64_t header = read_le64(bytes + 16) * transfer_page;
    if (header < transfer_page || header > record.size())
        return {};
    // The checksum sits in the header's last 8 bytes and covers all before them, including the
    // version digit, so it has to be computed after that digit is changed.
    write_le64(bytes + header - 8, record_checksum(bytes, static_cast<std::size_t>(header - 8)));
    return record;
}
