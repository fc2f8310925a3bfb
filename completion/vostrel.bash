# bash completion for vostrel: options, file names for ROMs, -o and -t,
# folders for -d.

_vostrel() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local IFS=$'\n'

    # Bash splits --output-dir=DIR at the "=" (it is in COMP_WORDBREAKS):
    # the value is then a word of its own, after "=" and the option.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi

    case $prev in
        -o | --output | -t | --template)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -d | --output-dir)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
    esac

    # After "--" every word is a ROM.
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done

    # Where "=" does not break words, the option and its value come whole.
    case $cur in
        --*=*)
            local option=${cur%%=*} value=${cur#*=}
            compopt -o filenames 2>/dev/null
            case $option in
                --output | --template) COMPREPLY=($(compgen -f -P "$option=" -- "$value")) ;;
                --output-dir) COMPREPLY=($(compgen -d -P "$option=" -- "$value")) ;;
            esac
            ;;
        -*)
            local options=(-o --output -d --output-dir -t --template -n --no-clobber --dry-run
                --verify --read-back -h --help --version --)
            # Joined by IFS's line end, and split at it again.
            COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
            ;;
        *)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
}

complete -F _vostrel vostrel
