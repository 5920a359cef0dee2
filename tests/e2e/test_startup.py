import zarvo


def test_engine_runs():
    r = zarvo.run([])
    assert r.rc == 0, r


import os
import re

import pytest


# The program's arguments are joined with single blanks: a whole line in one
# argument, or its words one by one, means what the line typed means.
@pytest.mark.parametrize("args", [
    ["say A # say B"],
    ["say", "A", "#", "say", "B"],
    ["say A", "#", "say B"],
])
def test_arguments_form_the_typed_command_line(args):
    r = zarvo.run(["-e-"] + args)
    assert r.rc == 0, r
    assert r.out == "A\nB\n", r
    assert "external" not in r.out, r


def test_line_in_one_argument_then_prompt_reads_a_command():
    # with -Q- the next line typed is a command, not the answer to anything
    r = zarvo.run(["-e-", "-Q-", "say START"], stdin=b"say NEXT\nquit\n")
    assert r.rc == 0, r
    assert "START\n" in r.out and "NEXT\n" in r.out, r


def test_file_name_with_a_blank_quoted_inside_the_argument(tmp_path):
    with open(os.path.join(tmp_path, "my disk.img"), "wb") as f:
        f.truncate(4 << 20)
    r = zarvo.run(["mount -r:'my disk.img' # part"], cwd=str(tmp_path))
    assert r.rc == 0, r
    assert "New RawImage disk : I1 created as disknr: 1" in r.out, r
    assert re.search(r"executing: +part\n", r.out), r


def test_the_about_box_leaves_typed_ahead_input_to_the_prompt():
    # interactive start with the input already there: "bps" reaches the prompt whole
    r = zarvo.run(["-Q-"], stdin=b"bps\nquit\n")
    assert "Bytes per sector  : 512" in r.out and "not a Zarvo command" not in r.out, r


# A switch value that its field cannot take maps no disk and runs nothing:
# no default, leading part or other value stands in for it (the switch, and
# whether the command runs).
NUMBER_SWITCHES = [
    ("-d:0", True),
    ("-d:O", False),          # the letter for the digit
    ("-d:x", False),
    ("-d:'1'", False),
    ("-d:2x", False),         # read as 2
    ("-d:99999999999", False),
    ("-A:3", True),
    ("-A:x", False),          # read attempts: the default 5
    ("-A:2x", False),
    ("-A:0", False),          # no read at all: every disk shown empty, rc 0
    ("-A:99999999999", False),
    ("-G:0", True),
    ("-G:x", False),          # the GUI progress interval
    ("-G:2x", False),
    ("-H:0", True),
    ("-H:zz", False),         # the radix mask: the default 0x2a
    ("-H:0x2x", False),
    ("-E:quit", True),
    ("-E:x", False),          # the error strategy: confirm, and no strategy 'x'
    ("-E:1x", False),
    ("-O:v", True),
    ("-O:z", False),          # the verbosity: normal
    ("-c:MS", True),
    ("-c:2", True),
    ("-c:9", False),          # the CHS style: IBM
    ("-c:z", False),
    ("-99999999999", False),  # the trace level: wrapped to 1215752191, its log named so
]


@pytest.mark.parametrize("switch,runs", NUMBER_SWITCHES)
def test_a_switch_number_that_its_field_refuses_runs_nothing(switch, runs):
    disks = [] if switch.startswith("-d") else ["-d:0"]
    r = zarvo.run(disks + [switch] + zarvo.QUIET + ["-e-", "say ran"], std=False)
    if runs:
        assert r.rc == 0 and "ran" in r.out, r
        return
    assert r.rc == 231, r
    said = "The trace switch takes" if switch[1].isdigit() else f"The {switch[:2]} switch takes"
    assert said in r.out and "ran" not in r.out, r
    assert not [f for f in os.listdir(r.cwd) if f.startswith("ZRV")], os.listdir(r.cwd)


# A switch the engine does not know was passed over in silence: "--help"
# showed the about box with rc 0, "-x" ran the line as if it were not there.
# It is refused as a switch value it cannot take is, with the pointer to -?.
# (the switch as typed, as named, whether the line runs)
SWITCHES = [
    ("--help", "--help", False),
    ("-x", "-x", False),
    ("/x", "-x", False),
    ("-X:1", "-X", False),
    ("-verbose", "-verbose", False),
    ("--", "--", False),
    ("-f", None, True),           # listed in the help, read by nothing
    ("-h:1", None, True),
    ("-P-", None, True),
    ("-e", None, True),
    ("-disk:0", None, True),      # a long name keeps its first letter: -d
]


@pytest.mark.parametrize("switch,named,runs", SWITCHES, ids=[c[0] for c in SWITCHES])
def test_an_unknown_switch_runs_nothing(switch, named, runs):
    r = zarvo.run(["-d:0", switch] + zarvo.QUIET + ["say ran"], std=False)
    if runs:
        assert r.rc == 0 and "ran" in r.out.split(), r
        return
    assert r.rc == 231, r
    assert f"The switch '{named}' is not known: not executed; -? lists the switches" in r.out, r
    assert "ran" not in r.out and "about" not in r.out, r


def test_help_as_a_switch_is_the_switch_help():
    for switch in ("-?", "/?", "-help", "/HELP"):
        r = zarvo.run(["-d:0", switch], std=False)
        assert r.rc == 0 and "-?            = help on Zarvo commandline switches" in r.out, (switch, r)
