// timbel: recodes the text of Word-for-DOS documents through a code table.
#include "driver.h"
#include "word_recode.h"

int main(int argc, char** argv)
{
    const Recoder timbel{
        "TIMBEL - MS-WORD (.DOC) dokumentu teksto perkodavimas",
        "TIMBEL <code_table[.COD]> <inpfile[.DOC]> [<outfile[.DOC]>]",
        ".DOC",
        word::recode_file,
    };
    return run_recoder(timbel, argc, argv);
}
