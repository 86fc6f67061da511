#!/usr/bin/env python3
"""Every shell command the README shows, checked the way CI can afford.

Each line of a ```sh block in README.md and the pages of docs/ must match
one rule below, or the test fails naming it: a command nobody checks is a
command that rots.

- Commands that are cheap run as written (the example program, a test
  shard, remaking the fuzz seeds into a temporary folder).
- Commands that configure a build run as written, into a temporary folder
  instead of the one they name.
- Commands that build or test a whole configuration (the release and
  ThreadSanitizer builds, the benchmarks, `.ci/measure`, `fuzz/run.sh`,
  `fuzz/pace.sh`) would each compile the library once more, which CI's time does not
  allow: they are configured for real and then built as a dry run
  (`ninja -n`), which proves every option, target and path they use; the
  programs they then run must be targets of that build, and a benchmark
  filter must name a benchmark in bench/.
- `./build.sh test` is CI itself (`.ci/run` runs exactly it).
- `./build.sh` ends by serving movies with `tools/vxmediad/serve.sh`: its
  build is checked as above, and the serving script runs for real with the
  test build's server and example host, on a free port and a temporary
  folder, without the port mapper (the test of label portmap owns that);
  the copy command it prints is run, the copy's decoded pictures and sound
  compared with the sample's, and the server ended with SIGTERM must exit 0.

usage: readme_commands.py SOURCE_DIR TEST_BUILD_DIR
"""
import os
import re
import selectors
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE, TEST_BUILD = sys.argv[1], sys.argv[2]
failures = []
scratch = tempfile.mkdtemp(prefix="vxreadme")
planned = {}  # build folder named by the README -> its temporary stand-in


def fail(command, why):
    failures.append(f"{command}\n    {why}")


def run(args, command, env=None, cwd=SOURCE):
    """Runs args; on failure records it against the README command."""
    try:
        p = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    except OSError as e:
        fail(command, f"{' '.join(args)}: {e}")
        return None
    if p.returncode != 0:
        fail(command, f"{' '.join(args)} exited {p.returncode}:\n{p.stdout[-2000:]}{p.stderr[-2000:]}")
        return None
    return p.stdout


def pages():
    """README.md, then the pages of docs/ in name order."""
    docs = os.path.join(SOURCE, "docs")
    names = sorted(n for n in os.listdir(docs) if n.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(SOURCE, "README.md")] + [os.path.join(docs, n) for n in names]


def readme_commands():
    """The lines of the ```sh blocks of every page, continuations joined."""
    text = "\n".join(open(p).read() for p in pages())
    out = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
        joined = block.replace("\\\n", " ")
        for line in joined.splitlines():
            line = re.sub(r"\s+#.*$", "", line).strip()
            if line and not line.startswith("#"):
                out.append(line)
    return out


def stand_in(folder):
    if folder not in planned:
        planned[folder] = os.path.join(scratch, folder.replace("/", "_"))
    return planned[folder]


def configure(words, command):
    """cmake -S . -B <folder> <options>: configured for real elsewhere."""
    words = list(words)
    i = words.index("-B")
    words[i + 1] = stand_in(words[i + 1])
    if "-DVX_FUZZ=ON" in words and not shutil.which("clang++"):
        return  # the fuzz build needs clang, which the README says
    run(words, command)


def dry_build(folder, command, targets=()):
    if folder not in planned:
        fail(command, f"builds {folder}, which no README command configures before")
        return
    run(["ninja", "-n", "-C", planned[folder], *targets], command)


def is_target(folder, target, command):
    if folder not in planned:
        fail(command, f"runs a program of {folder}, which no README command configures before")
        return
    out = run(["ninja", "-C", planned[folder], "-t", "targets", "all"], command) or ""
    if not re.search(rf"^{re.escape(target)}:", out, re.M):
        fail(command, f"{target} is not a target of the {folder} configuration")


def build_sh(words, command):
    """./build.sh [serve|build]: its arm's commands; ./build.sh test: CI itself."""
    script = open(os.path.join(SOURCE, "build.sh")).read()
    mode = words[1] if len(words) > 1 else re.search(r"^mode=\$\{1:-(\w+)\}", script, re.M).group(1)
    if mode == "test":
        ci = open(os.path.join(SOURCE, ".ci/run")).read()
        if not re.search(r"^exec \./build\.sh test$", ci, re.M):
            fail(command, ".ci/run does not run exactly ./build.sh test")
        return
    arm = re.search(rf"^\s*(?:[a-z]+\|)*{mode}(?:\|[a-z]+)*\)\n(.*?)^\s*;;", script, re.S | re.M)
    if not arm:
        fail(command, f"build.sh has no {mode} arm")
        return
    for line in arm.group(1).splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        m = re.match(r'^if \[ "\$mode" = (\w+) \]; then exec (tools/vxmediad/serve\.sh) build/release; fi$', line)
        if m:
            if m.group(1) == mode:
                serve(command)
            continue
        check(line, command)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


served = []


def serve(command):
    """The serving script as ./build.sh runs it, with the test build's programs."""
    if served:
        return
    served.append(command)
    movies = os.path.join(scratch, "movies")
    port = free_port()
    env = dict(os.environ, VXMEDIAD_PORT=str(port), VXMEDIAD_MOVIES=movies, VXMEDIAD_PORTMAP="no",
               LSAN_OPTIONS="suppressions=" + os.path.join(SOURCE, "tests/remote/tirpc-leaks.supp"))
    server = subprocess.Popen(["tools/vxmediad/serve.sh", TEST_BUILD], cwd=SOURCE, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines, copy = [], None
    try:
        sel = selectors.DefaultSelector()
        sel.register(server.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + 180
        while time.monotonic() < deadline and not (lines and lines[-1].startswith("PORT ")):
            if not sel.select(timeout=deadline - time.monotonic()):
                break
            line = server.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
        for i, line in enumerate(lines):
            if line.startswith("Copy the sample movie") and i + 1 < len(lines):
                copy = lines[i + 1].strip()
        if not lines or lines[-1] != f"PORT {port}" or not copy:
            fail(command, "serve.sh did not start the server as it says:\n" + "\n".join(lines))
            return
        if f"port {port}" not in " ".join(lines):
            fail(command, "serve.sh does not print the port it serves on")
        words = shlex.split(copy)
        cenv = dict(env)
        while words and re.match(r"^[A-Z_]+=", words[0]):
            k, v = words.pop(0).split("=", 1)
            cenv[k] = v
        p = subprocess.run(words, env=cenv, capture_output=True, text=True, timeout=300)
        if p.returncode != 0 or "copied to" not in p.stdout:
            fail(command, f"the copy command it prints failed ({p.returncode}):\n{p.stdout}{p.stderr}")
            return
        def decoded(path, kind):
            return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:{kind}:0", "-f", "md5", "-"],
                                  capture_output=True, text=True).stdout.strip()
        for kind in ("v", "a"):
            src, dst = decoded(os.path.join(movies, "sample.mxf"), kind), decoded(os.path.join(movies, "copy.mov"), kind)
            if not src or src != dst:
                fail(command, f"the copy's decoded {kind} stream ({dst}) is not the sample's ({src})")
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
        try:
            status = server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            status = "no exit 60 s after SIGTERM"
        if copy and status != 0:
            fail(command, f"the server ended with {status} on SIGTERM: {server.stderr.read()[-2000:]}")


def measure(command):
    """.ci/measure times the steps of ./build.sh test: the same three."""
    script = open(os.path.join(SOURCE, ".ci/measure")).read()
    steps = open(os.path.join(SOURCE, "build.sh")).read()
    arm = re.search(r"^\s*test\)\n(.*?)^\s*;;", steps, re.S | re.M).group(1)
    wanted = [l.strip() for l in arm.splitlines() if l.strip() and not l.strip().startswith("#")]
    def norm(text):
        text = text.replace("\\\n", " ").replace('-j "$jobs"', "")
        return " ".join(text.split())
    found = norm(script)
    for step in wanted:
        if norm(step.replace("build/test", '"$dir"')) not in found:
            fail(command, f".ci/measure does not run the step of ./build.sh test: {step}")
    run(["bash", "-n", ".ci/measure"], command)


def fuzz_configure(command):
    """The libFuzzer build as fuzz/configure.sh makes it, configured for real."""
    script = open(os.path.join(SOURCE, "fuzz/configure.sh")).read()
    m = re.search(r"cmake -S (.*?)\n\s*fi", script.replace("\\\n", " "), re.S)
    if not m:
        fail(command, "fuzz/configure.sh configures no build")
        return False
    line = "cmake -S " + m.group(1)
    line = line.replace('"$root"', ".").replace('"$build"', "build/fuzz")
    configure(shlex.split(line), command)
    run(["sh", "-n", "fuzz/configure.sh"], command)
    return True


def fuzz_targets(names, command):
    """The targets named (every one when none is), each with its seeds."""
    fuzz = os.path.join(SOURCE, "fuzz")
    if not names:
        names = sorted(n for n in os.listdir(fuzz) if os.path.isfile(os.path.join(fuzz, n, n + ".cc")))
    for target in names:
        if not os.path.isdir(os.path.join(fuzz, target, "seeds")):
            fail(command, f"fuzz/{target}/seeds does not exist")
    return names


def fuzz_run(words, command, script="fuzz/run.sh", names=None):
    """fuzz/run.sh TARGET [SECONDS]: its configuration, and the target."""
    names = fuzz_targets(names if names is not None else [words[1]], command)
    if not fuzz_configure(command):
        return
    if shutil.which("clang++"):
        dry_build("build/fuzz", command, [f"fuzz_{target}" for target in names])
    run(["sh", "-n", script], command)


def fuzz_pace(words, command):
    """fuzz/pace.sh SECONDS [TARGET...]: as fuzz/run.sh, for every target it runs."""
    if len(words) < 2 or not words[1].isdigit():
        fail(command, "fuzz/pace.sh takes the seconds first")
        return
    fuzz_run(words, command, "fuzz/pace.sh", words[2:])


def check(command, origin=None):
    origin = origin or command
    env_words = []
    words = shlex.split(command)
    while words and re.match(r"^[A-Z_]+=", words[0]):
        env_words.append(words.pop(0))
    if "&&" in words:
        i = words.index("&&")
        check(" ".join(shlex.quote(w) for w in words[:i]), origin)
        check(" ".join(shlex.quote(w) for w in words[i + 1:]), origin)
        return
    head = words[0]
    if head == "./build.sh":
        build_sh(words, origin)
    elif head == "cmake" and "-S" in words:
        configure(words, origin)
    elif head == "cmake" and words[1] == "--build":
        dry_build(words[2], origin)
    elif head == "ninja" and words[1] == "-C":
        dry_build(words[2], origin, words[3:])
    elif head == "ctest":
        folder = words[words.index("--test-dir") + 1]
        rest = [w for w in words[1:] if w not in ("--test-dir", folder)]
        where = TEST_BUILD if folder == "build/test" else planned.get(folder)
        if where is None:
            fail(origin, f"tests {folder}, which no README command configures before")
            return
        if folder != "build/test":
            dry_build(folder, origin)  # the tests exist only once built
            return
        out = run(["ctest", "--test-dir", where, "-N", *rest], origin) or ""
        if not re.search(r"Total Tests: [1-9]", out):
            fail(origin, "lists no test")
    elif head.startswith("build/release/"):
        program = head[len("build/release/"):]
        is_target("build/release", program, origin)
        for w in words[1:]:
            m = re.match(r"--benchmark_filter=(.*)", w)
            if m:
                names = subprocess.run(["grep", "-rlw", m.group(1), "bench"], cwd=SOURCE,
                                       capture_output=True, text=True).stdout
                if not names:
                    fail(origin, f"no benchmark in bench/ is called {m.group(1)}")
        if program == "examples/wavcopy":
            # Run as the README shows it by the worked example's own test
            # (WavCopy.*), which also compares what it prints.
            pass
    elif head.startswith("build/test/"):
        env = dict(os.environ)
        for e in env_words:
            k, v = e.split("=", 1)
            env[k] = v
        program = os.path.join(TEST_BUILD, head[len("build/test/"):])
        out = run([program, "--gtest_list_tests"], origin, env=env) or ""
        if "." not in out:
            fail(origin, "lists no test")
    elif head == "tools/vxmediad/serve.sh":
        folder = words[1] if len(words) > 1 else "build/release"
        is_target(folder, "tools/vxmediad/vxmediad", origin)
        is_target(folder, "examples/moviecopy", origin)
        serve(origin)
    elif head == ".ci/measure":
        measure(origin)
    elif head == "fuzz/run.sh":
        fuzz_run(words, origin)
    elif head == "fuzz/pace.sh":
        fuzz_pace(words, origin)
    elif head == "fuzz/makeseeds.sh":
        out_dir = os.path.join(scratch, "seeds")
        run(["fuzz/makeseeds.sh", out_dir], origin)
        for target in sorted(os.listdir(os.path.join(SOURCE, "fuzz"))):
            if not os.path.isdir(os.path.join(SOURCE, "fuzz", target, "seeds")):
                continue
            made = os.path.join(out_dir, target, "seeds")
            if not os.path.isdir(made) or not os.listdir(made):
                fail(origin, f"made no seeds for {target}")
    elif head == "g++":
        pass  # built and linked by Readme.HandBuildLineLinks
    else:
        fail(origin, "no rule checks this command (add one to tests/examples/readme_commands.py)")


try:
    commands = readme_commands()
    if len(commands) < 5:
        fail("README.md", f"only {len(commands)} commands found: is the block syntax still ```sh?")
    for c in commands:
        check(c)
    if not served:
        fail("README.md", "no command runs ./build.sh, which serves movies")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

if failures:
    print("README and docs/ commands that do not work as shown:\n" + "\n".join(failures))
    sys.exit(1)
print(f"{len(commands)} README and docs/ commands checked")
