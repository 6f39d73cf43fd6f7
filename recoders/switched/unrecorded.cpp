// sorvel or timbel changing files in place without the progress record, as
// they did before there was one, so that the benchmark can time what the
// record costs:
//
//   sorvel_unrecorded <sorvel's arguments>...
//
// The program's own main, built a second time as recoder_main, runs after
// the record is left out; the shipped programs always keep one.
#include "progress_record.h"

int recoder_main(int argc, char** argv);

int main(int argc, char** argv)
{
    leave_out_progress_records();
    return recoder_main(argc, argv);
}
