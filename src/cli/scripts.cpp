// The completion scripts. Each asks the program's hidden request command for the
// candidates of the word under the cursor, given the words typed before it, and honours
// the directive on the answer's last line (bits: 1 Error, 2 NoSpace, 4 NoFileComp).
// In the texts below, @PROG@ is the program's name, @FUNC@ the same name usable in a
// shell function name, and @REQUEST@ the request command to ask.
#include "cli/scripts.hpp"

#include <cctype>

namespace cli {

namespace {

constexpr std::string_view kBash = R"script(# bash completion for @PROG@
# Needs bash-completion. Asks "@PROG@ @REQUEST@" for the candidates of the word
# under the cursor; its last line is ":" and the directive
# (1 error: show nothing, 2 no space after the word, 4 no file names).

_@FUNC@() {
    local cur words cword
    _get_comp_words_by_ref -n =: cur words cword || return

    local out
    out=$(@PROG@ @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return
    local -a lines
    mapfile -t lines <<<"$out"
    [[ ${lines[-1]} =~ ^:([0-9]+)$ ]] || return
    local directive=${BASH_REMATCH[1]}
    unset 'lines[-1]'
    (( directive & 1 )) && return
    (( directive & 2 )) && compopt -o nospace 2>/dev/null

    # bash shows no descriptions: keep the candidate before the tab
    COMPREPLY=("${lines[@]%%$'\t'*}")
    if (( ${#COMPREPLY[@]} == 0 && !(directive & 4) )); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    # readline replaces only what follows the last "=" or ":" of the word
    if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
        local lead=${cur%"${cur##*=}"}
        COMPREPLY=("${COMPREPLY[@]#"$lead"}")
    fi
    __ltrim_colon_completions "$cur"
}

complete -F _@FUNC@ @PROG@
)script";

constexpr std::string_view kZsh = R"script(#compdef @PROG@
# zsh completion for @PROG@. Asks "@PROG@ @REQUEST@" for the candidates of the word
# under the cursor; its last line is ":" and the directive
# (1 error: show nothing, 2 no space after the word, 4 no file names).

_@FUNC@() {
  local out directive line word
  local -a lines candidates spacing
  out=$(@PROG@ @REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null) || return 1
  lines=("${(@f)out}")
  [[ ${lines[-1]} == :<-> ]] || return 1
  directive=${lines[-1]#:}
  lines[-1]=()
  (( directive & 1 )) && return 1
  (( directive & 2 )) && spacing=(-S '')

  for line in $lines; do
    word=${line%%$'\t'*}
    word=${word//:/\\:}
    if [[ $line == *$'\t'* ]]; then
      candidates+=("$word:${line#*$'\t'}")
    else
      candidates+=("$word")
    fi
  done
  if (( $#candidates )); then
    _describe -t candidates '@PROG@' candidates "${spacing[@]}"
  elif (( ! (directive & 4) )); then
    _files
  else
    return 1
  fi
}

# autoloaded from $fpath the file body is the function: define it, then run it
if [[ $funcstack[1] == _@FUNC@ ]]; then
  _@FUNC@ "$@"
elif (( $+functions[compdef] )); then
  compdef _@FUNC@ @PROG@
fi
)script";

constexpr std::string_view kFish = R"script(# fish completion for @PROG@. Asks "@PROG@ @REQUEST@" for the candidates of the word
# under the cursor; its last line is ":" and the directive
# (1 error: show nothing, 2 no space after the word, 4 no file names).

function __@FUNC@_candidates
    set -l words (commandline -opc)[2..-1] (commandline -ct)
    set -l out (@PROG@ @REQUEST@ $words 2>/dev/null)
    or return
    string match -qr '^:[0-9]+$' -- $out[-1]
    or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    test (math "bitand($directive, 1)") -eq 0
    or return

    if test (count $out) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path (commandline -ct)
    else if test (count $out) -eq 1; and test (math "bitand($directive, 2)") -ne 0
        # fish puts a space after a lone candidate; with a second one that only
        # extends it, fish stops after the common beginning
        set -l word (string split -f1 \t -- $out[1])
        printf '%s\n' $out[1] "$word."
    else
        printf '%s\n' $out
    end
end

complete -c @PROG@ -f -a '(__@FUNC@_candidates)'
)script";

constexpr std::string_view kPowerShell = R"script(# powershell completion for @PROG@. Asks "@PROG@ @REQUEST@" for the candidates of the
# word under the cursor; its last line is ":" and the directive
# (1 error: show nothing, 2 no space after the word, 4 no file names).

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # the words that end before the cursor, without the program name; the word
    # being completed goes last, even when it is still empty
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object {
            if ($_ -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $_.Value }
            else { $_.Extent.Text }
        })
    # before 7.3, and in legacy mode, an empty argument would be dropped on its way
    # to a native program unless it is written as a pair of quotes
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($wordToComplete -eq '' -and $legacy) { $words += '""' } else { $words += $wordToComplete }

    $out = @(& '@PROG@' '@REQUEST@' @words 2>$null)
    if ($out.Count -eq 0 -or -not ($out[-1] -match '^:(\d+)$')) { return }
    $directive = [int]$Matches[1]
    if ($directive -band 1) { return }
    $lines = if ($out.Count -gt 1) { @($out[0..($out.Count - 2)]) } else { @() }

    if ($lines.Count -eq 0) {
        # an empty answer keeps powershell from offering file names
        if ($directive -band 4) { return '' }
        return
    }
    $space = if (($directive -band 2) -or $lines.Count -ne 1) { '' } else { ' ' }
    foreach ($line in $lines) {
        $word, $description = $line -split "`t", 2
        if (-not $description) { $description = $word }
        $text = $word
        if ($text -match '[\s''"`$(){}\[\];,|&@#<>]') { $text = "'" + ($text -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($text + $space, $word, 'ParameterValue', $description)
    }
}
)script";

std::string_view templateOf(Shell shell) {
  switch (shell) {
    case Shell::Bash: return kBash;
    case Shell::Zsh: return kZsh;
    case Shell::Fish: return kFish;
    case Shell::PowerShell: return kPowerShell;
  }
  return {};
}

/// The program's name with every byte a shell function name cannot hold made "_".
std::string functionName(std::string_view program) {
  std::string text(program);
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return text;
}

std::string fillIn(std::string_view pattern, std::string_view mark, std::string_view value) {
  std::string text;
  for (std::size_t at = 0;;) {
    std::size_t found = pattern.find(mark, at);
    text += pattern.substr(at, found - at);
    if (found == std::string_view::npos) return text;
    text += value;
    at = found + mark.size();
  }
}

}  // namespace

std::string completionScript(Shell shell, std::string_view program, bool withDescriptions) {
  std::string script = fillIn(templateOf(shell), "@PROG@", program);
  script = fillIn(script, "@FUNC@", functionName(program));
  return fillIn(script, "@REQUEST@", withDescriptions ? "__complete" : "__completeNoDesc");
}

}  // namespace cli
