// Which code page a text is in: its bytes read through each known code page
// and scored by how often the letters and letter pairs they give occur in
// the languages that page serves (the letter counts of free word lists).
// Pages that give the same characters for every byte of the text are named
// together: they cannot be told apart by it.
#pragma once

#include "code_pages.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class Sureness { sure, likely, unsure };

/// Pages that read the text alike, and their score (higher is likelier).
struct PageGroup {
    std::vector<PageId> pages;
    double score = 0;
    std::string_view language; // of the best score: "lt"
};

struct PageGuess {
    std::vector<PageGroup> ranked; // best first
    Sureness sureness = Sureness::unsure;
    std::size_t judged = 0; // bytes of 0x80 and above in the text
    bool names(PageId page) const; // among the best group
};

/// The guess for `text` (values may be separated by line ends). A text
/// without bytes of 0x80 and above gives one group of every page, unsure.
PageGuess guess_page(std::string_view text);

/// "sure", "likely", "unsure".
std::string_view sureness_word(Sureness sureness);
/// The pages of a group joined by '/': "CP1257/ISO-8859-13".
std::string group_name(const PageGroup& group);

/// The bytes of a text read through `page`, in UTF-8; control bytes
/// and undefined ones shown as '?'.
std::string page_text_as_utf8(std::string_view text, PageId page);
