// timbel: recodes the text of Word-for-DOS documents through a code table.
#include "driver.h"
#include "word_recode.h"

// Describes the program to the shared driver and leaves the whole run to it: the word namespace
// supplies the routine that checks and recodes an open document and the function that hands out
// its text line by line.
int main(int argc, char** argv)
{
    // Values are matched by position: the three nullptrs must stay for word::each_text_value to
    // land in its place.
    const Recoder timbel{
        "timbel",
        "TIMBEL - MS-WORD (.DOC) dokumentu teksto perkodavimas",
        "TIMBEL <code_table[.COD]> <inpfile[.DOC]> [<outfile[.DOC]>]",
        "Recodes the text of Word-for-DOS documents through a code table.\n"
        "  code_table  the code table file; .COD is appended to a name without '.'\n"
        "  inpfile     the documents, * and ? allowed in the last part; .DOC by default\n"
        "  outfile     write recoded copies instead: a name, a pattern with * or .*,\n"
        "              or a folder ending in /; without it documents change in place\n"
        "  --dry-run   before code_table: show what would change, change nothing\n"
        "  --which [--to PAGE] FILE...  tell each file's code page and the table\n"
        "              that recodes it into CP1257 (or PAGE); change nothing\n"
        "See timbel(1) and cod(5).\n",
        ".DOC",
        word::routine,
        nullptr,
        nullptr,
        nullptr,
        word::each_text_value,
    };
    // The result becomes the exit status.
    return run_recoder(timbel, argc, argv);
}
