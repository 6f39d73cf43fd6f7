// sorvel: recodes the character fields of dBASE tables through a code table.
#include "dbf_recode.h"
#include "driver.h"

int main(int argc, char** argv)
{
    const Recoder sorvel{
        "SORVEL - dBASE (.DBF) failu simboliniu lauku perkodavimas",
        "SORVEL <code_table[.COD]> <inpfile[.DBF]> [<outfile[.DBF]>]",
        ".DBF",
        dbf::recode_file,
    };
    return run_recoder(sorvel, argc, argv);
}
