"""Command-line errors, help output and the help command: exact streams and exit statuses."""
import re

import pytest

from help_texts import golden, usage_of
from runs import run

RUN_LINE = b"Run 'tiltvane --help' for usage.\n"
HELP_LINE = re.compile(rb"  -h, --help +help for tiltvane\n")
REASON = b"\0reason\0"  # stands for the switch conversion's name and ": ", which is the program's own


def usage(name):
    """The usage text of a command, from the golden help texts."""
    siblings = {  # commands of the same form as one that has a golden text
        "normal": ("left", [(b"left", b"normal")]),
        "list": ("left", [(b"left", b"list")]),
        "portrait": ("landscape", [(b"landscape", b"portrait")]),
    }
    if name in siblings:
        model, swaps = siblings[name]
        text = usage_of(golden(model))
        for old, new in swaps:
            text = text.replace(old, new)
        return text
    return usage_of(golden(name))


def root_usage_without_help_flag():
    text = usage("root")
    assert HELP_LINE.search(text), "the root's usage has no help-flag line"
    return HELP_LINE.sub(b"", text)


def suggestions(*names):
    return b"\n\nDid you mean this?\n" + b"".join(b"\t" + n.encode() + b"\n" for n in names)


def unknown(word, block=b""):
    return b'unknown command ' + word + b' for "tiltvane"' + block


# (arguments, the message after "Error: ", what follows the error line: RUN or a command's usage)
RUN = None
ERRORS = [
    (["foo"], unknown(b'"foo"'), RUN),
    (["lft"], unknown(b'"lft"', suggestions("left", "list")), RUN),
    (["l"], unknown(b'"l"', suggestions("landscape", "left", "list")), RUN),
    (["port"], unknown(b'"port"', suggestions("portrait")), RUN),
    (["compl"], unknown(b'"compl"', suggestions("completion")), RUN),
    (["complete"], unknown(b'"complete"'), RUN),
    (["hlep"], unknown(b'"hlep"'), RUN),
    (["Left"], unknown(b'"Left"', suggestions("left", "list")), RUN),
    (["foo", "left"], unknown(b'"foo"'), RUN),
    (["-d", "LVDS", "foo"], unknown(b'"foo"'), RUN),
    (["--bogus", "left", "foo"], unknown(b'"foo"'), RUN),
    (["__complet"], unknown(b'"__complet"'), RUN),
    (["helpp"], unknown(b'"helpp"'), RUN),
    # the unknown word printed as by %q
    ([b'a"b\\c'], unknown(b'"a\\"b\\\\c"'), RUN),
    ([b"x\ty\n"], unknown(b'"x\\ty\\n"'), RUN),
    ([b"\a\b\f\r\v"], unknown(b'"\\a\\b\\f\\r\\v"'), RUN),
    ([b"\x01\x7f\x1b"], unknown(b'"\\x01\\x7f\\x1b"'), RUN),
    (["\u00e9t\u00e9"], unknown('"\u00e9t\u00e9"'.encode()), RUN),
    (["\U0001f600yy"], unknown('"\U0001f600yy"'.encode()), RUN),
    ([b"ab\xffcd"], unknown(b'"ab\\xffcd"'), RUN),
    ([b"\xe2\x82zzz"], unknown(b'"\\xe2\\x82zzz"'), RUN),
    (["\u00a0xx"], unknown(b'"\\u00a0xx"'), RUN),
    (["\u200bzzz"], unknown(b'"\\u200bzzz"'), RUN),
    (["\U000e0001zz"], unknown(b'"\\U000e0001zz"'), RUN),
    # a shell command refuses positional arguments
    (["completion", "bash", "extra"],
     b'unknown command "extra" for "tiltvane completion bash"', "completion-bash"),
    # unknown flags, local flags given to the wrong command
    (["--bogus"], b"unknown flag: --bogus", "root"),
    (["--bogus", "left"], b"unknown flag: --bogus", "root"),
    (["--bogus=1", "left"], b"unknown flag: --bogus", "left"),
    (["--help", "--bogus"], b"unknown flag: --bogus", "root"),
    (["left", "--help", "--bogus"], b"unknown flag: --bogus", "left"),
    (["normal", "--invert"], b"unknown flag: --invert", "normal"),
    (["list", "--short"], b"unknown flag: --short", "list"),
    (["--daemon", "left"], b"unknown flag: --daemon", "left"),
    (["--invert", "landscape"], b"unknown flag: --invert", "root"),
    (["completion", "--bogus"], b"unknown flag: --bogus", "completion"),
    (["version", "--Short"], b"unknown flag: --Short", "version"),
    (["-x"], b"unknown shorthand flag: 'x' in -x", "root"),
    (["-test"], b"unknown shorthand flag: 't' in -test", "root"),  # only -test. is dropped
    (["left", "-i"], b"unknown shorthand flag: 'i' in -i", "left"),
    (["-i", "portrait"], b"unknown shorthand flag: 'i' in -i", "root"),
    (["version", "-sx"], b"unknown shorthand flag: 'x' in -x", "version"),
    (["version", "-xs"], b"unknown shorthand flag: 'x' in -xs", "version"),
    (["landscape", "-i="], b"unknown shorthand flag: '=' in -=", "landscape"),
    # a text flag without its value
    (["--display"], b"flag needs an argument: --display", "root"),
    (["left", "--display"], b"flag needs an argument: --display", "left"),
    (["-d"], b"flag needs an argument: 'd' in -d", "root"),
    (["left", "-d"], b"flag needs an argument: 'd' in -d", "left"),
    (["version", "-sd"], b"flag needs an argument: 'd' in -d", "version"),
    # bad syntax
    (["---x"], b"bad flag syntax: ---x", "root"),
    (["--=x"], b"bad flag syntax: --=x", "root"),
    (["left", "--="], b"bad flag syntax: --=", "left"),
    # a switch value that is no truth value
    (["landscape", "--invert=maybe"],
     b'invalid argument "maybe" for "-i, --invert" flag: ' + REASON + b'parsing "maybe": invalid syntax',
     "landscape"),
    (["landscape", "-i=maybe"],
     b'invalid argument "maybe" for "-i, --invert" flag: ' + REASON + b'parsing "maybe": invalid syntax',
     "landscape"),
    (["portrait", "--invert="],
     b'invalid argument "" for "-i, --invert" flag: ' + REASON + b'parsing "": invalid syntax',
     "portrait"),
    (["--daemon=maybe"],
     b'invalid argument "maybe" for "--daemon" flag: ' + REASON + b'parsing "maybe": invalid syntax',
     "root"),
    (["version", "--short=yes"],
     b'invalid argument "yes" for "-s, --short" flag: ' + REASON + b'parsing "yes": invalid syntax',
     "version"),
    (["help", "--bogus"], b"unknown flag: --bogus", "help"),
]


def expected_stderr(message, after):
    tail = RUN_LINE if after is RUN else usage(after) + b"\n"
    head, _, rest = message.partition(REASON)
    if not _:
        return re.compile(re.escape(b"Error: " + message + b"\n" + tail))
    return re.compile(re.escape(b"Error: " + head) + rb"[^\n]+: "
                      + re.escape(rest + b"\n" + tail))


@pytest.mark.parametrize("args, message, after", [pytest.param(*r, id=repr(r[0])) for r in ERRORS])
def test_command_line_error(tiltvane, standins, args, message, after):
    result = run(tiltvane, args, standins.env())
    assert result.out == b""
    assert expected_stderr(message, after).fullmatch(result.err), result.err
    assert result.rc == 1
    assert standins.argvs() == []


@pytest.mark.parametrize("name", ["__complete", "__completeNoDesc"])
def test_request_command_needs_a_word(tiltvane, standins, name):
    result = run(tiltvane, [name], standins.env())
    expected = b"Error: requires at least 1 arg(s), only received 0\n" + usage("__complete") + b"\n"
    assert (result.out, result.err, result.rc) == (b"", expected, 1)


@pytest.mark.parametrize("words, listed", [
    (["foo"], b"[`foo`]"),
    (["foo", "bar"], b"[`foo` `bar`]"),
    (["a\tb"], b"[`a\tb`]"),
    (["a`b"], b'["a`b"]'),
    (["\x01"], b'["\\x01"]'),
    ([b"\xff", "ok"], b'["\\xff" `ok`]'),
    (["\u00e9"], "[`\u00e9`]".encode()),
    (["__complete"], b"[`__complete`]"),  # the request command is there only when it is asked
])
def test_unknown_help_topic(tiltvane, standins, words, listed):
    result = run(tiltvane, ["help"] + words, standins.env())
    expected = b"Unknown help topic " + listed + b"\n" + root_usage_without_help_flag()
    assert (result.out, result.err, result.rc) == (b"", expected, 0)


HELP = [
    (["--help"], "root"), (["-h"], "root"), (["help"], "root"),
    (["--help", "left"], "root"), (["-h", "left"], "root"), (["-d", "LVDS", "--help"], "root"),
    (["help", "landscape"], "landscape"), (["landscape", "--help"], "landscape"),
    (["landscape", "-h", "extra"], "landscape"), (["landscape", "-ih"], "landscape"),
    (["left", "--help"], "left"), (["help", "left"], "left"), (["help", "left", "foo"], "left"),
    (["help", "-d", "x", "left"], "left"),
    (["left", "--help=true"], "left"),
    (["version", "--help"], "version"), (["help", "version"], "version"),
    (["help", "help"], "help"), (["help", "--help"], "help"),
    (["completion"], "completion"), (["completion", "foo"], "completion"),
    (["help", "completion"], "completion"), (["completion", "--help"], "completion"),
    (["completion", "bash", "--help"], "completion-bash"),
    (["help", "completion", "bash"], "completion-bash"),
    (["completion", "zsh", "--help"], "completion-zsh"),
    (["completion", "fish", "-h"], "completion-fish"),
    (["help", "completion", "powershell"], "completion-powershell"),
    (["help", "list"], "list"), (["list", "--help"], "list"),
]


@pytest.mark.parametrize("args, text", [pytest.param(*r, id=" ".join(r[0])) for r in HELP])
def test_help(tiltvane, standins, args, text):
    result = run(tiltvane, args, standins.env())
    assert (result.out, result.err, result.rc) == (golden(text), b"", 0)
    assert standins.argvs() == []

