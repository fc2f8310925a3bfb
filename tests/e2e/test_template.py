"""Where the template comes from: -t, VOSTREL_TEMPLATE, and the places it
is looked for without them, in their order; what a run prints when it
finds none, or one it can not use."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import (
    BANNER, CREATED, EOL, IS_A_FOLDER, NO_TEMPLATE, NOBODY, NOT_FOUND, OUTPUT_IS_INPUT,
    PERMISSION_DENIED, PROMPT, ROM, SEP, WINDOWS, Scratch, dol_of_template, looked_for,
    program_in, shown, split_dol, template_unreadable,
)

# The places in the order they are tried.
PLACES = (["current", "beside"] if WINDOWS else
          ["current", "data home", "data dir 1", "data dir 2", "prefix", "beside"])


def template_named(word):
    """A template whose DOL tells which one made it."""
    return split_dol(b"DOL prefix of " + word.encode(), b"suffix of " + word.encode())


def dol_of(word):
    return dol_of_template(template_named(word), ROM)


class Places:
    """A tree that holds each place: the folder to run in (with game.sms),
    a home, two data folders, and an install prefix whose bin/ holds a copy
    of the program; and the environment that points the tool at them."""

    def __init__(self, base):
        self.base = base
        (base / "prefix").mkdir()
        self.run = Scratch(base / "run", command=program_in(base / "prefix" / "bin"))
        self.run.path.mkdir()
        self.run.write("game.sms", ROM)
        home, data = base / "home", [base / "data1", base / "data2"]
        self.folders = {
            "current": self.run.path,
            "data home": home / ".local" / "share" / "vostrel",
            "data dir 1": data[0] / "vostrel",
            "data dir 2": data[1] / "vostrel",
            "prefix": base / "prefix" / "share" / "vostrel",
            "beside": base / "prefix" / "bin",
        }
        # XDG_DATA_HOME empty means its default, under HOME.
        self.env = {} if WINDOWS else {"HOME": str(home), "XDG_DATA_HOME": "",
                                       "XDG_DATA_DIRS": f"{data[0]}:{data[1]}"}

    def put(self, place, data):
        """Puts `data` as the template of `place`; returns its path."""
        self.folders[place].mkdir(parents=True, exist_ok=True)
        target = self.folders[place] / "vostrel.bin"
        target.write_bytes(data)
        return target

    def named(self, place):
        """The template of `place` as a line names it."""
        return "vostrel.bin" if place == "current" else shown(self.folders[place] / "vostrel.bin")

    def shown_folders(self):
        return [shown(self.folders[place]) for place in PLACES]

    def run_tool(self, *args, env=None, **options):
        return self.run.run(*args, env={**self.env, **(env or {})}, **options)

    def files(self):
        """Every file of the tree but the program, by its path in the tree."""
        program = Path(self.run.command[-1]).name
        return {name: data for name, data in Scratch(self.base).files().items()
                if name != f"prefix/bin/{program}"}


@pytest.fixture
def places(tmp_path):
    """The tree in pytest's folder; as root, in one that every user may
    enter, so that a run as another user finds a file it may not read."""
    if WINDOWS or os.geteuid() != 0:
        yield Places(tmp_path)
        return
    base = Path(tempfile.mkdtemp(prefix="vostrel-places-"))
    try:
        base.chmod(0o755)
        yield Places(base)
    finally:
        shutil.rmtree(base)


def spoil(places, path, kind):
    """Makes the template at `path` one that can not be used, or takes it
    away. Returns the user to run as: root reads any file, so an unreadable
    one is another user's to try, with the rest of the tree open to them."""
    if kind == "empty":
        path.write_bytes(b"")
    elif kind == "folder":
        path.unlink()
        path.mkdir()
    elif kind == "missing":
        path.unlink()
    elif kind == "unreadable":
        if os.geteuid() == 0:
            for entry in [places.base, *places.base.rglob("*")]:
                entry.chmod(0o755 if entry.is_dir() or os.access(entry, os.X_OK) else 0o644)
        path.chmod(0)
        return NOBODY if os.geteuid() == 0 else None
    return None


def spoilt(kind):
    marks = [pytest.mark.skipif(WINDOWS, reason="POSIX permissions")] if kind == "unreadable" else []
    return pytest.param(kind, marks=marks)


UNUSABLE = [spoilt("empty"), spoilt("folder"), spoilt("unreadable")]
# What the system says of each, after the line: an empty template is no
# fault of the system's.
REASONS = {"empty": [], "folder": [IS_A_FOLDER], "unreadable": [PERMISSION_DENIED],
           "missing": [NOT_FOUND]}

# The three modes: their arguments, the lines after the banner when they
# make game.dol, and where it goes in the tree.
MODES = {
    "dialogue": (["game.sms"], [PROMPT, "game.dol" + CREATED], "run/game.dol"),
    "-o": (["-o", "game.dol", "game.sms"], ["game.dol" + CREATED], "run/game.dol"),
    "-d": (["-d", "dols", "game.sms"], [f"dols{SEP}game.dol" + CREATED], "run/dols/game.dol"),
}


# ---- The places, in order


@pytest.mark.parametrize("first", PLACES)
def test_the_first_place_that_holds_a_template_gives_it(places, first):
    """A template in `first` and in every later place, none before it: the
    DOL is made from the one in `first`."""
    for place in PLACES[PLACES.index(first):]:
        places.put(place, template_named(place))
    before = places.files()
    out = places.run_tool("game.sms", stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, PROMPT, "game.dol" + CREATED])
    assert places.files() == {**before, "run/game.dol": dol_of(first)}


@pytest.mark.parametrize("mode", MODES)
def test_every_mode_looks_in_the_places(places, mode):
    places.put(PLACES[-2], template_named("found"))
    args, lines, dol = MODES[mode]
    out = places.run_tool(*args, stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, *lines])
    assert places.files()[dol] == dol_of("found")


@pytest.mark.parametrize("kind", UNUSABLE)
@pytest.mark.parametrize("place", PLACES)
def test_a_template_found_that_can_not_be_used_stops_the_run(places, place, kind):
    """Nothing before `place` holds a template and every place after it a
    good one: the run still stops, naming the file it found."""
    for later in PLACES[PLACES.index(place) + 1:]:
        places.put(later, template_named(later))
    user = spoil(places, places.put(place, template_named(place)), kind)
    before = places.files()
    out = places.run_tool("game.sms", stdin=b"game.dol\n", user=user)
    assert (out.status, out.lines) == (1, [BANNER, NO_TEMPLATE,
                                           template_unreadable(places.named(place)),
                                           *REASONS[kind]])
    assert places.files() == before


@pytest.mark.skipif(WINDOWS, reason="the install prefix is a Linux place")
def test_the_install_prefix_is_the_real_programs_when_a_link_runs_it(places):
    """A link in a folder on PATH, as ~/bin may hold, to a program unpacked
    into a prefix of its own: the prefix is the program's, not the link's."""
    places.put("prefix", template_named("prefix"))
    (places.base / "links").mkdir()
    (places.base / "links" / "share" / "vostrel").mkdir(parents=True)
    (places.base / "links" / "share" / "vostrel" / "vostrel.bin").write_bytes(template_named("link"))
    link = places.base / "links" / "bin" / "vostrel"
    link.parent.mkdir()
    link.symlink_to(places.run.command[-1])
    out = places.run_tool("-o", "game.dol", "game.sms", command=[str(link)])
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert places.files()["run/game.dol"] == dol_of("prefix")


# ---- None found


@pytest.mark.parametrize("mode", MODES)
def test_no_template_anywhere_lists_every_place_in_order(places, mode):
    args, _, _ = MODES[mode]
    before = places.files()
    out = places.run_tool(*args, stdin=b"game.dol\n")
    assert out.status == 1
    # Only the dialogue's user may have started the program from elsewhere.
    first = [NO_TEMPLATE] if mode == "dialogue" else []
    assert out.stdout == EOL.join([BANNER, *first, looked_for(*places.shown_folders()),
                                   ""]).encode()
    # Nor is the folder of -d made.
    assert places.files() == before


@pytest.mark.skipif(WINDOWS, reason="the XDG variables are Linux's")
@pytest.mark.parametrize("variables, folders", [
    # XDG_DATA_HOME is taken over HOME. In XDG_DATA_DIRS relative and empty
    # entries mean nothing, and a folder met already, here the second entry
    # and the install prefix, is not listed again.
    ({"XDG_DATA_HOME": "{base}/xdg//",
      "XDG_DATA_DIRS": "data:{base}/data1::{base}/x/../data1/:{base}/prefix/share"},
     ["{run}", "{base}/xdg/vostrel", "{base}/data1/vostrel", "{base}/prefix/share/vostrel",
      "{base}/prefix/bin"]),
    # Nothing absolute for the data home; the data folders' default.
    ({"HOME": None, "XDG_DATA_HOME": "xdg", "XDG_DATA_DIRS": None},
     ["{run}", "/usr/local/share/vostrel", "/usr/share/vostrel", "{base}/prefix/share/vostrel",
      "{base}/prefix/bin"]),
    # HOME's default for the data home; XDG_DATA_DIRS empty is unset.
    ({"XDG_DATA_HOME": None, "XDG_DATA_DIRS": ""},
     ["{run}", "{base}/home/.local/share/vostrel", "/usr/local/share/vostrel",
      "/usr/share/vostrel", "{base}/prefix/share/vostrel", "{base}/prefix/bin"]),
], ids=["set", "relative-and-unset", "empty"])
def test_the_places_follow_the_xdg_variables(places, variables, folders):
    for system in ("/usr/local/share/vostrel/vostrel.bin", "/usr/share/vostrel/vostrel.bin"):
        if os.path.lexists(system):
            pytest.skip(f"this machine has a template in {system}")
    fill = {"base": os.path.realpath(places.base), "run": os.path.realpath(places.run.path)}
    env = {name: None if value is None else value.format(**fill)
           for name, value in variables.items()}
    out = places.run_tool("-o", "game.dol", "game.sms", env=env)
    assert (out.status, out.lines) == (
        1, [BANNER, looked_for(*[folder.format(**fill) for folder in folders])])


def test_run_beside_the_program_its_folder_is_listed_once(places):
    beside = Scratch(places.folders["beside"], command=places.run.command)
    beside.write("game.sms", ROM)
    out = beside.run("-o", "game.dol", "game.sms", env=places.env)
    folders = places.shown_folders()
    assert (out.status, out.lines) == (1, [BANNER, looked_for(folders[-1], *folders[1:-1])])


# ---- -t and VOSTREL_TEMPLATE


@pytest.mark.parametrize("form", [["-t", "{}"], ["--template", "{}"], ["--template={}"]],
                         ids=["-t", "--template", "--template="])
@pytest.mark.parametrize("mode", MODES)
def test_a_named_template_is_taken_over_every_place(places, mode, form):
    for place in PLACES:
        places.put(place, template_named(place))
    (places.base / "mine").mkdir()
    (places.base / "mine" / "tpl.bin").write_bytes(template_named("mine"))
    named = f"..{SEP}mine{SEP}tpl.bin"
    args, lines, dol = MODES[mode]
    out = places.run_tool(*[word.format(named) for word in form], *args, stdin=b"game.dol\n")
    assert (out.status, out.lines) == (0, [BANNER, *lines])
    assert places.files()[dol] == dol_of("mine")


@pytest.mark.parametrize("kind", [spoilt("missing"), *UNUSABLE])
@pytest.mark.parametrize("mode", MODES)
def test_a_named_template_that_can_not_be_used_stops_the_run(places, mode, kind):
    """No place stands in for it, good as their templates are."""
    for place in PLACES:
        places.put(place, template_named(place))
    (places.run.path / "mine").mkdir()
    user = spoil(places, places.run.write("mine/tpl.bin", template_named("mine")), kind)
    given = f"mine{SEP}tpl.bin"
    args, _, _ = MODES[mode]
    before = places.files()
    out = places.run_tool("-t", given, *args, stdin=b"game.dol\n", user=user)
    assert (out.status, out.lines) == (1, [BANNER, template_unreadable(given), *REASONS[kind]])
    assert places.files() == before


@pytest.mark.parametrize("kind", ["good", spoilt("missing"), *UNUSABLE])
def test_the_variable_names_the_template_as_t_does(places, kind):
    places.put("current", template_named("current"))
    (places.base / "mine.bin").write_bytes(template_named("mine"))
    user = None if kind == "good" else spoil(places, places.base / "mine.bin", kind)
    value = shown(places.base) + SEP + "mine.bin"
    before = places.files()
    out = places.run_tool("-o", "game.dol", "game.sms", env={"VOSTREL_TEMPLATE": value},
                          user=user)
    if kind == "good":
        assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
        assert places.files() == {**before, "run/game.dol": dol_of("mine")}
    else:
        assert (out.status, out.lines) == (1, [BANNER, template_unreadable(value),
                                               *REASONS[kind]])
        assert places.files() == before


def test_the_variable_set_empty_means_the_places(places):
    places.put(PLACES[-1], template_named("found"))
    out = places.run_tool("-o", "game.dol", "game.sms", env={"VOSTREL_TEMPLATE": ""})
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert places.files()["run/game.dol"] == dol_of("found")


@pytest.mark.parametrize("variable, option", [("missing.bin", "mine.bin"),
                                              ("mine.bin", "missing.bin")])
def test_t_is_taken_over_the_variable(places, variable, option):
    places.run.write("mine.bin", template_named("mine"))
    before = places.files()
    out = places.run_tool("-t", option, "-o", "game.dol", "game.sms",
                          env={"VOSTREL_TEMPLATE": variable})
    if option == "mine.bin":
        assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
        assert places.files() == {**before, "run/game.dol": dol_of("mine")}
    else:
        assert (out.status, out.lines) == (1, [BANNER, template_unreadable("missing.bin"),
                                               NOT_FOUND])
        assert places.files() == before


@pytest.mark.skipif(not WINDOWS, reason="the UTF-16 environment of Windows")
def test_the_variable_keeps_a_name_outside_the_code_page(places):
    name = "šablona-テンプレート.bin"
    places.run.write(name, template_named("mine"))
    out = places.run_tool("-o", "game.dol", "game.sms",
                          env={"VOSTREL_TEMPLATE": shown(places.run.path / name)})
    assert (out.status, out.lines) == (0, [BANNER, "game.dol" + CREATED])
    assert places.files()["run/game.dol"] == dol_of("mine")


# ---- No DOL replaces the template, wherever it came from


linux_data_home = pytest.mark.skipif(WINDOWS, reason="the XDG data folders are Linux's")


@pytest.mark.parametrize("args, stdin, lines", [
    # Named by -t, in two spellings.
    (["-t", "mine.bin", "-o", f".{SEP}mine.bin", "game.sms"], b"", [OUTPUT_IS_INPUT]),
    (["-t", f".{SEP}mine.bin", "game.sms"], b"mine.bin\n", [PROMPT, OUTPUT_IS_INPUT]),
    # A batch whose DOL would be the template.
    (["-t", f"dols{SEP}game.dol", "-d", "dols", "game.sms"], b"",
     ["game.sms: " + OUTPUT_IS_INPUT]),
    # Found in the data home, and named by its absolute path and a relative one.
    pytest.param(["-o", "{data home}", "game.sms"], b"", [OUTPUT_IS_INPUT],
                 marks=linux_data_home),
    pytest.param(["-o", "../home/.local/./share/vostrel/vostrel.bin", "game.sms"], b"",
                 [OUTPUT_IS_INPUT], marks=linux_data_home),
], ids=["-t -o", "-t dialogue", "-t -d", "data home", "data home, relative"])
def test_no_dol_replaces_the_template_wherever_it_came_from(places, args, stdin, lines):
    places.run.write("mine.bin", template_named("mine"))
    (places.run.path / "dols").mkdir()
    places.run.write("dols/game.dol", template_named("in dols"))
    found = places.put("data home", template_named("data home"))
    before = places.files()
    out = places.run_tool(*[arg.replace("{data home}", str(found)) for arg in args], stdin=stdin)
    assert (out.status, out.lines) == (1, [BANNER, *lines])
    assert places.files() == before
