#!/bin/bash
# Loads the bash completion with bash-completion and checks what it offers at
# each place of a slewtick command line: options, files for --library, and
# after OFFSET the command and then that command's own completion.
# Usage: completion_test.sh COMPLETION_FILE
set -u
completion=$1
framework=/usr/share/bash-completion/bash_completion
if [[ ! -r $framework ]]; then
    echo "bash-completion is not installed (apt-get install bash-completion): the completion is not checked"
    exit 77
fi
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=/dev/null
. "$completion"
function=$(complete -p slewtick 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
if [[ -z $function ]]; then
    echo "FAIL: $completion registers no completion function for slewtick"
    exit 1
fi

# A file for --library, and a command with a completion of its own.
work=$(mktemp -d /tmp/slewtick-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/libs" "$work/bin"
: >"$work/libs/libother.so"
printf '#!/bin/sh\n' >"$work/bin/fixturecmd"
chmod +x "$work/bin/fixturecmd"
PATH=$work/bin:$PATH
complete -W 'alpha beta' fixturecmd
cd "$work" || exit 1

# Splits a line into COMP_WORDS as bash does for completion: at blanks
# outside quotes, and with each run of ':' or '=' (of COMP_WORDBREAKS) a word
# of its own. A line that ends in a blank completes a new, empty word.
split_line() {
    local line=$1 word='' char quote='' n
    COMP_WORDS=()
    for ((n = 0; n < ${#line}; n++)); do
        char=${line:n:1}
        if [[ $quote ]]; then
            word+=$char
            [[ $char == "$quote" ]] && quote=''
        elif [[ $char == [\'\"] ]]; then
            word+=$char
            quote=$char
        elif [[ $char == ' ' ]]; then
            [[ $word ]] && COMP_WORDS+=("$word")
            word=''
        elif [[ $char == [:=] ]]; then
            if [[ $word && $word != *[:=] ]]; then
                COMP_WORDS+=("$word")
                word=''
            fi
            word+=$char
        else
            if [[ $word == *[:=] ]]; then
                COMP_WORDS+=("$word")
                word=''
            fi
            word+=$char
        fi
    done
    COMP_WORDS+=("$word")
}

# The sorted offers for the end of LINE, on one line.
offers() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    split_line "$COMP_LINE"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" slewtick "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

options=(-- --env --explain --export --help --library --print --quiet --report --syscalls --time-only --version
    -V -h -l -n -p -q -r -s -t)
failures=0
# name | line | the offers expected, exactly
while IFS='|' read -r name line expected; do
    [[ $name ]] || continue
    got=$(offers "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: $name: \"$line\" offers \"$got\", expected \"$expected\""
        failures=$((failures + 1))
    fi
done <<TABLE
options|slewtick -|$(printf '%s\n' "${options[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
long_options_by_prefix|slewtick --ex|--explain --export
no_options_for_a_negative_offset|slewtick -9|
no_options_after_double_dash|slewtick -- -|
library_files|slewtick -l libs/|libs/libother.so
library_files_after_equals|slewtick --library=libs/|libs/libother.so
library_files_after_bundled_options|slewtick -ql libs/|libs/libother.so
report_files_after_equals|slewtick --report=libs/|libs/libother.so
command_arguments_after_report|slewtick --report 1d fixturecmd a|alpha
command_arguments_after_attached_report_file|slewtick -rlibs/r.log 1d fixturecmd a|alpha
command_after_offset|slewtick 1d fixturecm|fixturecmd
command_arguments|slewtick 1d fixturecmd a|alpha
command_arguments_after_options|slewtick -q -l libs/libother.so 1d fixturecmd b|beta
command_arguments_after_library_equals|slewtick --library=libs/libother.so 1d fixturecmd b|beta
command_arguments_after_attached_library|slewtick -llibs/libother.so 1d fixturecmd b|beta
command_arguments_after_negative_offset|slewtick -90m fixturecmd a|alpha
command_arguments_after_double_dash|slewtick -- -1d fixturecmd a|alpha
command_arguments_after_utc_moment|slewtick 2030-01-01T00:00:00Z fixturecmd a|alpha
command_arguments_after_quoted_local_time|slewtick '2030-01-01 12:00' fixturecmd a|alpha
command_options_are_its_own|slewtick 1d fixturecmd --library |alpha beta
explain_takes_a_command|slewtick -n 1d fixturecmd a|alpha
explain_long_takes_a_command|slewtick --explain 1d fixturecmd a|alpha
nested_slewtick|slewtick 1d slewtick -q 2d fixturecmd a|alpha
command_arguments_after_time_only|slewtick -tq 1d fixturecmd a|alpha
command_arguments_after_long_time_only|slewtick --time-only 1d fixturecmd b|beta
nothing_after_env_offset|slewtick --env 1d fixturecm|
nothing_after_export_offset|slewtick --export 1d fixturecm|
nothing_after_print_offset|slewtick -p 1d fixturecm|
nothing_after_bundled_print_offset|slewtick -qp 1d fixturecm|
nothing_after_help|slewtick --help |
TABLE

if ((failures > 0)); then
    exit 1
fi
echo "ok: the completion offers what each place of the command line takes"
