#include "page_guess.h"

#include "letter_counts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace {

// Of a letter pair's likelihood, the share given by the pair's own count;
// the rest by the second letter's count alone, so that a pair no word
// shows still has a likelihood.
constexpr double pair_weight = 0.7;
// How likely a letter is that a language's words hardly ever show.
constexpr double rare_letter = 0.02e-6;
// A character that is no letter (a frame, a sign), and a byte the page
// leaves undefined: both rare in text. An undefined byte is no rarer: the
// lossless code tables put there the characters the page lacks (a CP773
// frame recoded into CP1257).
const double sign_cost = std::log(1e-6);
const double undefined_cost = sign_cost;
// A capital letter after a small one inside a word.
const double case_change_cost = std::log(1e-3);
constexpr std::uint32_t boundary = 0;

// How many judged bytes, and how much the best score must lead the next,
// for each word of sureness (in the natural logarithm's units).
constexpr std::size_t sure_bytes = 4;
constexpr double sure_lead = 10.0;
constexpr double likely_lead = 3.0;

// One language's likelihoods, made once from its counts, over its own
// letters numbered densely: 0 stands for a word's start or end, 1 to n for
// its letters, n + 1 for any other letter.
struct LanguageModel {
    std::string_view code;
    std::size_t size = 0;     // n + 2
    std::vector<double> next; // log P(second | first), size × size
    std::unordered_map<std::uint32_t, std::size_t> index;

    double log_next(std::size_t first, std::size_t second) const { return next[first * size + second]; }
    std::size_t index_of(std::uint32_t letter) const
    {
        auto it = index.find(letter);
        return it == index.end() ? size - 1 : it->second;
    }
};

LanguageModel make_model(const Language& language)
{
    LanguageModel m;
    m.code = language.code;
    m.size = language.letter_count + 2;
    std::vector<double> probability(m.size, rare_letter);
    for (std::size_t i = 0; i < language.letter_count; ++i) {
        m.index[language.letters[i].letter] = i + 1;
        probability[i + 1] = (language.letters[i].per_million + 0.1) / 1e6;
    }
    std::vector<double> row(m.size, 0.0);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    double all = 0, ends = 0;
    for (std::size_t i = 0; i < language.pair_count; ++i) {
        const PairCount& p = language.pairs[i];
        const std::size_t first = p.first == boundary ? 0 : m.index_of(p.first);
        const std::size_t second = p.second == boundary ? 0 : m.index_of(p.second);
        row[first] += p.per_million;
        all += p.per_million;
        ends += p.second == boundary ? p.per_million : 0;
        pairs.emplace_back(first * m.size + second, i);
    }
    probability[0] = all > 0 ? ends / all : 0.1;
    m.next.assign(m.size * m.size, 0.0);
    for (std::size_t first = 0; first < m.size; ++first) {
        const double weight = row[first] > 0 ? 1 - pair_weight : 1.0;
        for (std::size_t second = 0; second < m.size; ++second)
            m.next[first * m.size + second] = std::log(weight * probability[second]);
    }
    for (const auto& [at, i] : pairs) {
        const double own = language.pairs[i].per_million / row[at / m.size];
        m.next[at] = std::log(pair_weight * own + (1 - pair_weight) * probability[at % m.size]);
    }
    return m;
}

// True when `page` writes nearly every letter of the language (by how
// often the letters occur): the page serves it.
bool serves(PageId page, const Language& language)
{
    std::array<bool, 0x10000> has{};
    for (unsigned b = 0; b < 256; ++b)
        if (const std::uint32_t l = page_letter(page, static_cast<unsigned char>(b)); l < has.size())
            has[l] = true;
    std::uint64_t covered = 0, all = 0;
    for (std::size_t i = 0; i < language.letter_count; ++i) {
        const LetterCount& c = language.letters[i];
        all += c.per_million;
        if (c.letter < has.size() && has[c.letter])
            covered += c.per_million;
    }
    return covered * 1000 >= all * 998;
}

// What a byte is in a page for a language's model: its letter's number, or
// no letter.
constexpr std::uint16_t no_letter = 0xFFFF;
using ByteLetters = std::array<std::uint16_t, 256>;

struct Models {
    std::vector<LanguageModel> languages;
    std::array<std::vector<std::size_t>, page_count> served; // language indexes per page
    std::vector<std::array<ByteLetters, page_count>> letters; // per language, per page
    std::array<std::array<bool, 256>, page_count> capital{};
};

const Models& models()
{
    static const Models m = [] {
        Models made;
        for (const Language& l : letter_languages())
            made.languages.push_back(make_model(l));
        made.letters.resize(made.languages.size());
        for (std::size_t p = 0; p < page_count; ++p) {
            const PageId page = page_at(p);
            for (std::size_t l = 0; l < made.languages.size(); ++l) {
                if (serves(page, letter_languages()[l]))
                    made.served[p].push_back(l);
                for (unsigned b = 0; b < 256; ++b) {
                    const std::uint32_t letter = page_letter(page, static_cast<unsigned char>(b));
                    made.letters[l][p][b] = letter == 0 ? no_letter
                                                        : static_cast<std::uint16_t>(made.languages[l].index_of(letter));
                }
            }
            for (unsigned b = 0; b < 256; ++b) {
                const auto byte = static_cast<unsigned char>(b);
                const std::uint32_t letter = page_letter(page, byte);
                made.capital[p][b] = letter != 0 && page_character(page, byte) != letter;
            }
        }
        return made;
    }();
    return m;
}

// The score of one run of letters and bytes of 0x80 and above: of the
// whole run when it is of word length, else only of the letter pairs of
// which a letter is such a byte (a run of thousands of letters is no word,
// and would outweigh the few bytes that tell the pages apart).
struct RunScore {
    double whole = 0;
    double near_high = 0;
    std::size_t length = 0;
    bool counts = false; // it holds a byte of 0x80 and above
    double value() const { return length <= word_length ? whole : counts ? near_high : 0.0; }
    static constexpr std::size_t word_length = 32;
};

// The log-likelihood of the text read through `page` in one language. The
// words of ASCII letters read alike in every page, but tell the language,
// which tells the page. A sign inside a run (a frame where another page has
// a letter) ends a word but not the run.
double score_in(const Models& m, std::size_t language, PageId page, std::string_view text)
{
    const LanguageModel& model = m.languages[language];
    const ByteLetters& letters = m.letters[language][page_index(page)];
    const std::array<bool, 256>& capitals = m.capital[page_index(page)];
    double score = 0;
    RunScore run;
    std::size_t previous = 0;
    bool previous_high = false;
    bool previous_small = false;
    auto add = [&](double s, bool high) {
        run.whole += s;
        if (high || previous_high)
            run.near_high += s;
    };
    auto end_word = [&] {
        if (previous != 0)
            add(model.log_next(previous, 0), false);
        previous = 0;
        previous_high = false;
        previous_small = false;
    };
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool high = byte >= 0x80;
        const std::uint16_t letter = letters[byte];
        if (letter != no_letter || high) {
            ++run.length;
            run.counts = run.counts || high;
        }
        if (letter != no_letter) {
            const bool capital = capitals[byte];
            add(model.log_next(previous, letter) + (capital && previous_small ? case_change_cost : 0.0), high);
            previous = letter;
            previous_high = high;
            previous_small = !capital;
            continue;
        }
        end_word();
        if (high) {
            add(page_character(page, byte) == 0 ? undefined_cost : sign_cost, true);
            continue;
        }
        score += run.value();
        run = RunScore{};
    }
    end_word();
    return score + run.value();
}

// The pages in groups: the pages of a group read every byte present
// (`present`, from 0x80 on) alike.
std::vector<PageGroup> groups_reading_alike(const std::array<bool, 128>& present)
{
    auto alike = [&present](PageId a, PageId b) {
        for (unsigned i = 0; i < 128; ++i)
            if (present[i] && page_character(a, static_cast<unsigned char>(0x80 + i))
                    != page_character(b, static_cast<unsigned char>(0x80 + i)))
                return false;
        return true;
    };
    std::vector<PageGroup> groups;
    for (std::size_t p = 0; p < page_count; ++p) {
        const PageId page = page_at(p);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const PageGroup& g) { return alike(g.pages[0], page); });
        if (group != groups.end())
            group->pages.push_back(page);
        else
            groups.push_back(PageGroup{{page}, -INFINITY, {}});
    }
    return groups;
}

// A group reads the text as any of its pages: in every language one of
// them serves. Each group gets its best score and that score's language.
void score_groups(const Models& m, std::vector<PageGroup>& groups, std::string_view text)
{
    for (PageGroup& g : groups)
        for (PageId page : g.pages)
            for (std::size_t l : m.served[page_index(page)]) {
                if (m.languages[l].code == g.language)
                    continue;
                const double s = score_in(m, l, g.pages[0], text);
                if (s > g.score) {
                    g.score = s;
                    g.language = m.languages[l].code;
                }
            }
}

// How sure a ranked guess is: by the best group's lead over the next.
Sureness sureness_of(const PageGuess& guess)
{
    if (guess.ranked.size() < 2)
        return Sureness::unsure;
    const double lead = guess.ranked[0].score - guess.ranked[1].score;
    if (lead >= sure_lead && guess.judged >= sure_bytes)
        return Sureness::sure;
    return lead >= likely_lead ? Sureness::likely : Sureness::unsure;
}

} // namespace

bool PageGuess::names(PageId page) const
{
    return !ranked.empty() && std::find(ranked[0].pages.begin(), ranked[0].pages.end(), page) != ranked[0].pages.end();
}

PageGuess guess_page(std::string_view text)
{
    std::array<bool, 128> present{};
    PageGuess guess;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            present[static_cast<unsigned char>(ch) - 0x80u] = true;
            ++guess.judged;
        }
    guess.ranked = groups_reading_alike(present);
    score_groups(models(), guess.ranked, text);
    std::stable_sort(guess.ranked.begin(), guess.ranked.end(),
                     [](const PageGroup& a, const PageGroup& b) { return a.score > b.score; });
    guess.sureness = sureness_of(guess);
    return guess;
}

std::string_view sureness_word(Sureness sureness)
{
    switch (sureness) {
    case Sureness::sure:
        return "sure";
    case Sureness::likely:
        return "likely";
    case Sureness::unsure:
        break;
    }
    return "unsure";
}

std::string group_name(const PageGroup& group)
{
    std::string name;
    for (PageId p : group.pages) {
        if (!name.empty())
            name += '/';
        name += page_name(p);
    }
    return name;
}

std::string page_text_as_utf8(std::string_view text, PageId page)
{
    std::string out;
    for (char ch : text) {
        const std::uint32_t c = page_character(page, static_cast<unsigned char>(ch));
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
