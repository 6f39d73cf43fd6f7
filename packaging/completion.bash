# bash completion for sorvel, timbel, molven, qz_doc and mkcod: each program
# completes the files of its own extensions, in either letter case, and
# --help and --version as the first word.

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

# --help and --version, when the first word begins with a dash.
_lt_office_options()
{
    [[ $COMP_CWORD -eq 1 && $cur == -* ]] || return 1
    COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
}

_lt_office_sorvel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options && return
    local data=DBF
    [[ ${1##*/} == timbel ]] && data=DOC
    case $COMP_CWORD in
        1) _lt_office_files COD ;;
        2 | 3) _lt_office_files $data ;;
    esac
}

_lt_office_molven()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options && return
    case $COMP_CWORD in
        1) _lt_office_files KLM ;;
        2) COMPREPLY=($(compgen -W 'LPT1 LPT2 LPT3 LPT4' -- "$cur")) ;;
    esac
}

# The printer names of the description file beside the program: the line
# after each line that begins with '*'. Then the document, named without
# .DOC: any file or folder.
_lt_office_qz_doc()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    _lt_office_options && return
    case $COMP_CWORD in
        1)
            local program description
            program=$(type -P "$1") || return
            program=$(readlink -f "$program")
            description=${program%/*}/$(basename "$program" | sed 's/\.[^.]*$//').INI
            [[ -r $description ]] || return
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(tr -d '\r' <"$description" |
                awk 'after { print; after = 0; next } /^\*/ { after = 1 }')" -- "$cur"))
            ;;
        2) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
    esac
}

# Code page names: the single-byte ones the Lithuanian data comes in, and
# a few neighbours; iconv -l lists every one.
_lt_office_mkcod()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local pages='CP437 CP773 CP775 CP850 CP852 CP866 CP1250 CP1251 CP1252 CP1257
        ISO-8859-1 ISO-8859-2 ISO-8859-4 ISO-8859-13 ISO-8859-15 KOI8-R'
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "--strict --help --version $pages" -- "$cur"))
    elif [[ $COMP_CWORD -le 3 ]]; then
        COMPREPLY=($(compgen -W "$pages" -- "$cur"))
    fi
}

complete -F _lt_office_sorvel sorvel timbel
complete -F _lt_office_molven molven
complete -F _lt_office_qz_doc qz_doc
complete -F _lt_office_mkcod mkcod
