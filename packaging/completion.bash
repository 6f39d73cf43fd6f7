# bash completion for sorvel, timbel, molven, qz_doc and mkcod: each program
# completes the files of its own extensions, in either letter case, and
# --help and --version as the first word (sorvel and timbel also --which and
# --dry-run).

# Folders, and the files whose extension is $1 in any letter case.
_lt_office_files()
{
    local pattern="" c i
    for ((i = 0; i < ${#1}; i++)); do
        c=${1:i:1}
        pattern+="[${c,}${c^}]"
    done
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X "!*.$pattern" -- "$cur"))
    compopt -o filenames 2>/dev/null
}

# --help and --version (and the words of $1), when the first word begins
# with a dash.
_lt_office_options()
{
    [[ $COMP_CWORD -eq 1 && $cur == -* ]] || return 1
    COMPREPLY=($(compgen -W "--help --version $1" -- "$cur"))
}

# Adds the words of $1 (one a line) that begin with $cur, ignoring letter
# case, as the programs find names ignoring it.
_lt_office_add_matching()
{
    local word
    while IFS= read -r word; do
        [[ -n $word && ${word,,} == "${cur,,}"* ]] && COMPREPLY+=("$word")
    done <<<"$1"
}

# The path of the program $1 as the shell finds it, symbolic links resolved.
_lt_office_program_path()
{
    local program
    program=$(type -P "$1") && readlink -f "$program"
}

_lt_office_sorvel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options '--which --dry-run' && return
    local data=DBF
    [[ ${1##*/} == timbel ]] && data=DOC
    # --which: files only, and a code page after --to; --dry-run: the
    # words of a run after it.
    local word=$COMP_CWORD
    if [[ ${COMP_WORDS[1]} == --which ]]; then
        if [[ ${COMP_WORDS[COMP_CWORD - 1]} == --to ]]; then
            COMPREPLY=($(compgen -W 'CP437 CP850 CP852 CP866 CP773 CP775 CP1250 CP1251 CP1252 CP1257 ISO-8859-13' -- "$cur"))
        else
            _lt_office_files $data
        fi
        return
    fi
    [[ ${COMP_WORDS[1]} == --dry-run ]] && word=$((word - 1))
    case $word in
        1)
            _lt_office_files COD
            # The installed ready tables, by the bare name the recoders
            # find them under when the current folder has no such file.
            local folder tables
            folder=$(_lt_office_program_path "$1") &&
                folder=${folder%/*/*}/share/lt_office_utilities/code_tables &&
                [[ -d $folder && $cur != */* ]] &&
                tables=$(cd "$folder" && for t in *.COD; do [[ -f $t ]] && printf '%s\n' "${t%.COD}"; done) &&
                _lt_office_add_matching "$tables"
            ;;
        2 | 3) _lt_office_files $data ;;
    esac
}

_lt_office_molven()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options && return
    case $COMP_CWORD in
        1) _lt_office_files KLM ;;
        2)
            # A device path after a '/'; otherwise the ports, ignoring
            # letter case as molven does, in the case the word is typed in.
            COMPREPLY=()
            if [[ $cur == */* ]]; then
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
                compopt -o filenames 2>/dev/null
            elif [[ -n $cur && $cur == "${cur,,}" ]]; then
                _lt_office_add_matching $'lpt1\nlpt2\nlpt3\nlpt4'
            else
                _lt_office_add_matching $'LPT1\nLPT2\nLPT3\nLPT4'
            fi
            ;;
    esac
}

# The printer names of the description file qz_doc reads (the first of:
# beside the program, the user's configuration folder, /etc): the line
# after each line that begins with '*', offered ignoring letter case. Then
# the document, named without .DOC: any file or folder.
_lt_office_qz_doc()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options && return
    case $COMP_CWORD in
        1)
            local program config description="" place
            program=$(_lt_office_program_path "$1") || return
            config=${XDG_CONFIG_HOME:-}
            [[ $config == /* ]] || config=${HOME:-}/.config
            [[ ${program##*/} == *.* ]] && program=${program%.*}
            for place in "$program.INI" "$config/lt_office_utilities/qz_doc.INI" \
                /etc/lt_office_utilities/qz_doc.INI; do
                [[ -r $place && -f $place ]] && { description=$place; break; }
            done
            [[ -n $description ]] || return
            _lt_office_add_matching "$(tr -d '\r' <"$description" |
                awk 'after { print; after = 0; next } /^\*/ { after = 1 }')"
            ;;
        2)
            # One name a line, so that a name with blanks stays whole.
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            compopt -o filenames 2>/dev/null
            ;;
    esac
}

# Code page names: the single-byte ones the Lithuanian data comes in, and
# a few neighbours; iconv -l lists every one. Two names, after an option
# or not, and nothing after them.
_lt_office_mkcod()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local pages='CP437 CP773 CP775 CP850 CP852 CP866 CP1250 CP1251 CP1252 CP1257
        ISO-8859-1 ISO-8859-2 ISO-8859-4 ISO-8859-13 ISO-8859-15 KOI8-R'
    local last=2
    [[ ${COMP_WORDS[1]} == --strict || ${COMP_WORDS[1]} == --translit ]] && last=3
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "--translit --strict --help --version $pages" -- "$cur"))
    elif [[ $COMP_CWORD -le $last ]]; then
        COMPREPLY=($(compgen -W "$pages" -- "$cur"))
    fi
}

complete -F _lt_office_sorvel sorvel timbel
complete -F _lt_office_molven molven
complete -F _lt_office_qz_doc qz_doc
complete -F _lt_office_mkcod mkcod
