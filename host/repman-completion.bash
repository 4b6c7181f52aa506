# bash completion for repman: the commands, the settings of `set` (and the drive of `unset`),
# each command's options, the report types and on/off.
_repman() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local global="--help --json --quiet --version --client --library"
    local commands="show set report-dir file-name accounting index watch unset"
    local settings="root-path reporting report-views accounting index-header storage-data-gap index-update index-path index-patterns index-json index-checksums index-compressed drive"
    local types="alarm satellite-status analysis storage storage-text storage-index storage-00index rtcm accounting connection-status network-processor coordinate-monitor rover-integrity"

    case $prev in
        --library) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --client|--time|--first-time|--second-time|--name|--object|--label|--extra|--ext|--number|\
        --generator|--service|--location|--medium|--comments|--first-text|--second-text|--third-text|\
        --fourth-text|--fifth-text|--short-text|--comment-prefix|--settle) return ;;
    esac

    # The command and, after `set`, the setting: the first words that are neither options nor
    # the values of options.
    local i word command="" setting="" words=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --client|--library|--time|--first-time|--second-time|--name|--object|--label|--extra|--ext|\
            --number|--generator|--service|--location|--medium|--comments|--first-text|--second-text|\
            --third-text|--fourth-text|--fifth-text|--short-text|--comment-prefix|--settle) ((i++)); continue ;;
            -*) continue ;;
        esac
        if [[ -z $command ]]; then command=$word
        elif [[ ($command == set || $command == unset) && -z $setting ]]; then setting=$word
        else words+=("$word")
        fi
    done

    local candidates
    case $command in
        "") candidates="$global $commands" ;;
        show) candidates="--help" ;;
        set)
            case $setting in
                "") candidates="--help $settings" ;;
                reporting) candidates="--help"; ((${#words[@]} == 0)) && candidates+=" $types"
                           ((${#words[@]} == 1)) && candidates+=" on off" ;;
                report-views) candidates="--help"; ((${#words[@]} == 0)) && candidates+=" on off" ;;
                accounting) candidates="--help --service --location --medium --comments" ;;
                index-patterns) candidates="--help --defaults" ;;
                index-json) candidates="--help"; ((${#words[@]} == 0)) && candidates+=" on off" ;;
                index-compressed) candidates="--help"; ((${#words[@]} == 0)) && candidates+=" on off" ;;
                index-checksums) candidates="--help"; ((${#words[@]} == 0)) && candidates+=" md5 sha1 sha256 sha512 none" ;;
                drive) candidates="--help" ;;
                *) candidates="--help" ;;
            esac ;;
        unset) candidates="--help"; [[ -z $setting ]] && candidates+=" drive" ;;
        report-dir) candidates="--help --time" ;;
        file-name) candidates="--help --time --name --object --label --extra --ext --last-existing" ;;
        accounting) candidates="--help --first-text --first-time --second-time --second-text --third-text
                                --fourth-text --number --short-text --fifth-text --comment-prefix" ;;
        index) candidates="--help --time --generator --rehash" ;;
        watch) candidates="--help --once --settle" ;;
    esac
    COMPREPLY=($(compgen -W "$candidates" -- "$cur"))
    # index and watch take a host directory of one's own.
    if [[ ($command == index || $command == watch) && $cur != -* && ${#words[@]} == 0 ]]; then
        COMPREPLY+=($(compgen -d -- "$cur"))
    fi
    # set drive LETTER takes the host directory the drive stands for.
    if [[ $command == set && $setting == drive && $cur != -* && ${#words[@]} == 1 ]]; then
        COMPREPLY+=($(compgen -d -- "$cur"))
    fi
}
complete -F _repman repman
