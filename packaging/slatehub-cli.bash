# bash completion for slatehub-cli

_slatehub_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="devices install uninstall send recycle shutdown screenshot library
        import-apk import-file import-folder profile inventory"
    local options="--serial --position --cart --yes -y --json --password-file --program-dir
        --repair --out --app --file --remove --grant --csv --help --version"

    case $prev in
        --password-file | --csv)
            _filedir
            return
            ;;
        --program-dir | --out)
            _filedir -d
            return
            ;;
        --serial | --position | --cart | --app | --file | --remove)
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --serial | --position | --cart | --password-file | --program-dir | --out | --app | \
                --file | --remove | --csv) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            ;;
        library)
            [[ ${words[cword - 1]} == library ]] &&
                COMPREPLY=($(compgen -W "apps groups files check" -- "$cur"))
            ;;
        profile)
            [[ ${words[cword - 1]} == profile ]] &&
                COMPREPLY=($(compgen -W "list show create delete check apply" -- "$cur"))
            ;;
        import-apk)
            _filedir '@(apk|apks|xapk|apkm)'
            ;;
        import-file)
            _filedir
            ;;
        import-folder)
            _filedir -d
            ;;
    esac
} &&
    complete -F _slatehub_cli slatehub-cli
