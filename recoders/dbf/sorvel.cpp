// sorvel: recodes the character fields of dBASE tables through a code table.
#include "dbf_recode.h"
#include "driver.h"
#include "memo_file.h"
#include "table_code_page.h"

// Describes the dBASE recoder as one set of texts and callbacks and hands it, with the command
// line, to the shared driver, which calls back into the dbf functions for the work on tables, memo
// files and .cpg files.
int main(int argc, char** argv)
{
    // The values are matched to Recoder's members by position, so their order must follow its
    // declaration; two of the string literals swapped would still compile.
    const Recoder sorvel{
        "sorvel",
        "SORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas",
        "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]",
        "Recodes the text of the character fields of dBASE tables through a code table.\n"
        "  code_table  the code table file; .COD is appended to a name without '.'\n"
        "  inpfile     the tables, * and ? allowed in the last part; .DBF by default\n"
        "  outfile     write recoded copies instead: a name, a pattern with * or .*,\n"
        "              or a folder ending in /; without it tables change in place\n"
        "  --dry-run   before code_table: show what would change, change nothing\n"
        "  --which [--to PAGE] FILE...  tell each file's code page and the table\n"
        "              that recodes it into CP1257 (or PAGE); change nothing\n"
        "See sorvel(1) and cod(5).\n",
        ".DBF",
        dbf::routine,
        dbf::find_memo_companions,
        dbf::memo_output_name,
        dbf::find_cpg_file,
        dbf::each_text_value,
        dbf::page_signs,
    };
    // What the driver returns becomes the exit status of the process.
    return run_recoder(sorvel, argc, argv);
}
