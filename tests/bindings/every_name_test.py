#!/usr/bin/env python3
"""Bindings of a DBC file whose messages and signals take every name the
bindings' own includes can bring in build with -Werror.

For each toolchain found (native gcc and clang, i686 and x86_64 MinGW, i686
Linux), every identifier of the preprocessed qorvend headers, every macro
they define and every C and C++ keyword becomes a message name and a signal
name in one DBC file. qorvend-dbcgen must rename what it has to, and the
bindings must compile as C11 and as C++20 with -Wall -Wextra -Werror.

usage: every_name_test.py QORVEND_DBCGEN INCLUDE_DIR WORK_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

KEYWORDS = """auto break case char const continue default do double else enum extern float for goto if inline
int long register restrict return short signed sizeof static struct switch typedef union unsigned void
volatile while bool true false alignas alignof noreturn static_assert thread_local nullptr constexpr typeof
and and_eq asm bitand bitor catch char8_t char16_t char32_t class compl concept consteval constinit
const_cast co_await co_return co_yield decltype delete dynamic_cast explicit export friend mutable namespace
new noexcept not not_eq operator or or_eq private protected public reinterpret_cast requires static_cast
template this throw try typeid typename using virtual wchar_t xor xor_eq main""".split()

TOOLCHAINS = [("gcc", "g++"), ("clang", "clang++"), ("i686-w64-mingw32-gcc-posix", "i686-w64-mingw32-g++-posix"),
              ("x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-g++-posix"),
              ("i686-linux-gnu-gcc", "i686-linux-gnu-g++")]
IDENTIFIER = re.compile(r"\b[A-Za-z][A-Za-z0-9_]*\b")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def names_of(compiler, language, include, probe):
    std = ["-x", "c", "-std=c11"] if language == "c" else ["-x", "c++", "-std=c++20"]
    text = run([compiler, *std, "-I", include, "-E", "-P", str(probe)]).stdout
    macros = run([compiler, *std, "-I", include, "-E", "-dM", str(probe)]).stdout
    names = set(IDENTIFIER.findall(text))
    defined = {m.group(1) for m in re.finditer(r"^#define ([A-Za-z][A-Za-z0-9_]*)", macros, re.M)}
    return names | defined


def main():
    dbcgen, include, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    probe = work / "probe.c"
    probe.write_text('#include "qorvend/qorvend.h"\n#include "qorvend/db_binding.h"\n')
    toolchains = [(cc, cxx) for cc, cxx in TOOLCHAINS if shutil.which(cc) and shutil.which(cxx)]
    if not toolchains:
        print("no C compiler found")
        return 1
    names = set(KEYWORDS)
    for cc, cxx in toolchains:
        names |= names_of(cc, "c", include, probe)
        names |= names_of(cxx, "c++", include, probe)
    names = sorted(names)

    lines = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: ECU", ""]
    ident = 0x100
    # Messages without signals: their names are what counts, and the bindings
    # stay small enough to compile in seconds.
    for name in names:
        lines += [f"BO_ {ident} {name}: 8 ECU", ""]
        ident += 1
    for start in range(0, len(names), 64):
        lines.append(f"BO_ {ident} Fields{start // 64}: 8 ECU")
        for bit, name in enumerate(names[start:start + 64]):
            lines.append(f" SG_ {name} : {bit}|1@1+ (1,0) [0|1] \"\" ECU")
        lines.append("")
        ident += 1
    dbc = work / "every_name.dbc"
    dbc.write_text("\n".join(lines))
    header, source = work / "every_name.h", work / "every_name.c"
    generated = subprocess.run([dbcgen, str(dbc), str(header), str(source)], capture_output=True, text=True)
    if generated.returncode != 0:
        print(generated.stderr)
        return 1
    renamed = generated.stderr.count(" in the bindings (")
    print(f"{len(names)} names as messages and as signals; {renamed} renamed")

    failures = 0
    for cc, cxx in toolchains:
        for compiler, std, suffix in ((cc, "-std=c11", ".c"), (cxx, "-std=c++20", ".cpp")):
            unit = work / f"every_name_{compiler}{suffix}"
            shutil.copyfile(source, unit)
            result = subprocess.run([compiler, std, "-Wall", "-Wextra", "-Werror", "-I", str(work), "-I", include,
                                     "-fsyntax-only", str(unit)], capture_output=True, text=True)
            status = "compiled" if result.returncode == 0 else "FAILED"
            print(f"{compiler} {std}: {status}")
            if result.returncode != 0:
                failures += 1
                print("\n".join(result.stderr.splitlines()[:20]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
