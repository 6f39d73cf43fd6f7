// sorvel or timbel with the byte lookup in a form named on the command line,
// so that the benchmark times every form this processor runs:
//
//   sorvel_forced <form> <sorvel's arguments>...
//
// The program's own main, built a second time as recoder_main, runs after
// the form is set; the shipped programs always take the fastest.
#include "code_table.h"

#include <cstdio>

int recoder_main(int argc, char** argv);

int main(int argc, char** argv)
{
    const std::optional<TranslateForm> form = argc >= 2 ? translate_form_named(argv[1]) : std::nullopt;
    if (!form) {
        std::fprintf(stderr, "usage: %s <form> <arguments of the program>...\n", argv[0]);
        return 1;
    }
    use_translate_form(*form);
    argv[1] = argv[0];
    return recoder_main(argc - 1, argv + 1);
}
