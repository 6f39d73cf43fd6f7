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
// leaves undefined: both rare in text, the undefined rarer.
const double sign_cost = std::log(1e-6);
const double undefined_cost = std::log(1e-8);
// A capital letter after a small one inside a word.
const double case_change_cost = std::log(1e-3);
constexpr std::uint32_t boundary = 0;

// How many judged bytes, and how much the best score must lead the next,
// for each word of sureness (in the natural logarithm's units).
constexpr std::size_t sure_bytes = 4;
constexpr double sure_lead = 10.0;
constexpr double likely_lead = 3.0;

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t{a} << 32) | b;
}

// One language's likelihoods, made once from its counts.
struct LanguageModel {
    std::string_view code;
    std::unordered_map<std::uint32_t, double> letter; // probability
    std::unordered_map<std::uint64_t, double> pair_log; // log P(second | first)
    std::unordered_map<std::uint32_t, double> row;     // pairs per million beginning with a letter
    double end_probability = 0.1;

    double letter_probability(std::uint32_t c) const
    {
        if (c == boundary)
            return end_probability;
        auto it = letter.find(c);
        return it == letter.end() ? rare_letter : it->second;
    }
    double log_next(std::uint32_t first, std::uint32_t second) const
    {
        if (auto it = pair_log.find(pair_key(first, second)); it != pair_log.end())
            return it->second;
        const double weight = row.count(first) != 0 ? 1 - pair_weight : 1.0;
        return std::log(weight * letter_probability(second));
    }
};

LanguageModel make_model(const Language& language)
{
    LanguageModel m;
    m.code = language.code;
    for (std::size_t i = 0; i < language.letter_count; ++i)
        m.letter[language.letters[i].letter] = (language.letters[i].per_million + 0.1) / 1e6;
    double all = 0, ends = 0;
    for (std::size_t i = 0; i < language.pair_count; ++i) {
        const PairCount& p = language.pairs[i];
        m.row[p.first] += p.per_million;
        all += p.per_million;
        if (p.second == boundary)
            ends += p.per_million;
    }
    if (all > 0)
        m.end_probability = ends / all;
    for (std::size_t i = 0; i < language.pair_count; ++i) {
        const PairCount& p = language.pairs[i];
        const double own = p.per_million / m.row[p.first];
        m.pair_log[pair_key(p.first, p.second)]
            = std::log(pair_weight * own + (1 - pair_weight) * m.letter_probability(p.second));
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

struct Models {
    std::vector<LanguageModel> languages;
    std::array<std::vector<std::size_t>, page_count> served; // language indexes per page
};

const Models& models()
{
    static const Models m = [] {
        Models made;
        for (const Language& l : letter_languages())
            made.languages.push_back(make_model(l));
        for (std::size_t p = 0; p < page_count; ++p)
            for (std::size_t l = 0; l < letter_languages().size(); ++l)
                if (serves(page_at(p), letter_languages()[l]))
                    made.served[p].push_back(l);
        return made;
    }();
    return m;
}

bool is_capital(PageId page, unsigned char byte, std::uint32_t letter)
{
    return page_character(page, byte) != letter;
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
double score_in(const LanguageModel& model, PageId page, std::string_view text)
{
    double score = 0;
    RunScore run;
    std::uint32_t previous = boundary;
    bool previous_high = false;
    bool previous_small = false;
    auto add = [&](double s, bool high) {
        run.whole += s;
        if (high || previous_high)
            run.near_high += s;
    };
    auto end_word = [&] {
        if (previous != boundary)
            add(model.log_next(previous, boundary), false);
        previous = boundary;
        previous_high = false;
        previous_small = false;
    };
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool high = byte >= 0x80;
        const std::uint32_t letter = page_letter(page, byte);
        if (letter != 0 || high) {
            ++run.length;
            run.counts = run.counts || high;
        }
        if (letter != 0) {
            const bool capital = is_capital(page, byte, letter);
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

} // namespace

bool PageGuess::names(PageId page) const
{
    return !ranked.empty() && std::find(ranked[0].pages.begin(), ranked[0].pages.end(), page) != ranked[0].pages.end();
}

PageGuess guess_page(std::string_view text)
{
    const Models& m = models();
    std::array<bool, 128> present{};
    PageGuess guess;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            present[static_cast<unsigned char>(ch) - 0x80u] = true;
            ++guess.judged;
        }
    // Pages that read every byte present alike form one group.
    auto alike = [&present](PageId a, PageId b) {
        for (unsigned i = 0; i < 128; ++i)
            if (present[i] && page_character(a, static_cast<unsigned char>(0x80 + i))
                    != page_character(b, static_cast<unsigned char>(0x80 + i)))
                return false;
        return true;
    };
    for (std::size_t p = 0; p < page_count; ++p) {
        const PageId page = page_at(p);
        auto group = std::find_if(guess.ranked.begin(), guess.ranked.end(),
                                  [&](const PageGroup& g) { return alike(g.pages[0], page); });
        if (group != guess.ranked.end())
            group->pages.push_back(page);
        else
            guess.ranked.push_back(PageGroup{{page}, -INFINITY, {}});
    }
    // A group reads the text as any of its pages: in every language one of
    // them serves.
    for (PageGroup& g : guess.ranked)
        for (PageId page : g.pages)
            for (std::size_t l : m.served[page_index(page)]) {
                if (m.languages[l].code == g.language)
                    continue;
                const double s = score_in(m.languages[l], g.pages[0], text);
                if (s > g.score) {
                    g.score = s;
                    g.language = m.languages[l].code;
                }
            }
    std::stable_sort(guess.ranked.begin(), guess.ranked.end(),
                     [](const PageGroup& a, const PageGroup& b) { return a.score > b.score; });
    if (guess.ranked.size() > 1) {
        const double lead = guess.ranked[0].score - guess.ranked[1].score;
        if (lead >= sure_lead && guess.judged >= sure_bytes)
            guess.sureness = Sureness::sure;
        else if (lead >= likely_lead)
            guess.sureness = Sureness::likely;
    }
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
