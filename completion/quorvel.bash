# bash completion for quorvel: option words, and file names after -in and -cacert.
_quorvel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local options="-in -url -tag -username -password -timeout -cacert -proxy -user-agent -header
    -base -links -text -images -silent -absolute -decode -readable -json -compressed -fail
    -list -warc -jobs -per-host -tree -select -attr -crawl -depth -max-pages -scope -robots -delay
    -warc-out -check-scope -check -retries -accept -include -exclude -report -help -version
    -verbose -file -append -perthread -memtest"
  case ${prev,,} in
    -in | --in | -cacert | --cacert | -list | --list | -warc | --warc | -report | --report | \
      -warc-out | --warc-out)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -url | --url | -tag | --tag | -username | --username | -password | --password | -timeout | \
      --timeout | -proxy | --proxy | -user-agent | --user-agent | -header | --header | -base | --base | \
      -jobs | --jobs | -per-host | --per-host | -select | --select | -attr | --attr | -depth | \
      --depth | -max-pages | --max-pages | -delay | --delay | -retries | --retries | -accept | \
      --accept | -include | --include | -exclude | --exclude)
      COMPREPLY=()
      return
      ;;
    -scope | --scope)
      COMPREPLY=($(compgen -W "host domain prefix" -- "$cur"))
      return
      ;;
    -robots | --robots)
      COMPREPLY=($(compgen -W "on off" -- "$cur"))
      return
      ;;
    -check-scope | --check-scope)
      COMPREPLY=($(compgen -W "all host" -- "$cur"))
      return
      ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _quorvel quorvel
