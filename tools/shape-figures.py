#!/usr/bin/python3
"""Figures of the code's shape, counted the same way each time it is run:

  - product files that reach process-wide state: files that call an accessor of a service or
    state shared by the whole process (config(), run_state(), election_state(), fs(),
    clock_source(), serial_source(), clock_now(), file_clock_now(), kernel_file_system(),
    install_file_system, Replaceable), or that define a variable of static storage duration
    that is not constant (a global, a namespace-scope or function-local static);
  - files above src/platform that read errno (comments left out);
  - the length of every function defined in the product (its lines from the first of its
    declaration to its closing brace, lambdas counted within their function): how many are
    longer than 40 lines, the median and the 95th percentile.

Product files are src/*/*.cpp and src/*/*.h without the tests (*_test.cpp, *test_support*).
Needs Debian's python3-clang-14 (the AST is clang's own, so a function is what the compiler
says it is). Run from the top of the tree: /usr/bin/python3 tools/shape-figures.py [-v]
"""

import glob
import os
import re
import statistics
import sys

import clang.cindex as ci

ci.Config.set_library_file("/usr/lib/llvm-14/lib/libclang-14.so.1")

ACCESSOR = re.compile(
    r"\b(config|run_state|fs|clock_source|serial_source|clock_now|file_clock_now|"
    r"kernel_file_system)\(\)|\belection_state\(|\binstall_file_system\b|\bReplaceable\b")
ERRNO = re.compile(r"\berrno\b")
FUNCTION_KINDS = {
    ci.CursorKind.FUNCTION_DECL, ci.CursorKind.CXX_METHOD, ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.DESTRUCTOR, ci.CursorKind.FUNCTION_TEMPLATE,
    ci.CursorKind.CONVERSION_FUNCTION,
}


def product_files():
    files = sorted(glob.glob("src/*/*.cpp") + glob.glob("src/*/*.h"))
    return [f for f in files if "_test" not in os.path.basename(f)
            and "test_support" not in f]


def code_of(path):
    """The file's text without its comments and string literals."""
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def walk(cursor, product, functions, statics):
    for c in cursor.get_children():
        loc = c.location.file
        name = os.path.relpath(loc.name) if loc else None
        if name is not None and name not in product:
            continue
        if c.kind in FUNCTION_KINDS and c.is_definition():
            key = (name, c.extent.start.line)
            functions[key] = (c.spelling, c.extent.end.line - c.extent.start.line + 1)
        if c.kind == ci.CursorKind.VAR_DECL and name is not None:
            storage = c.storage_class
            at_namespace = c.semantic_parent.kind in (ci.CursorKind.NAMESPACE,
                                                     ci.CursorKind.TRANSLATION_UNIT)
            is_static = at_namespace or storage == ci.StorageClass.STATIC
            t = c.type
            while t.kind in (ci.TypeKind.CONSTANTARRAY, ci.TypeKind.INCOMPLETEARRAY):
                t = t.get_array_element_type()
            constant = t.is_const_qualified() or any(
                tok.spelling in ("constexpr", "const") for tok in c.get_tokens())
            if is_static and not constant:
                statics.setdefault(name, set()).add(c.spelling)
        walk(c, product, functions, statics)


def main():
    verbose = "-v" in sys.argv
    product = set(product_files())
    index = ci.Index.create()
    functions, statics = {}, {}
    for path in sorted(p for p in product if p.endswith(".cpp")):
        tu = index.parse(path, args=["-std=c++20", "-Isrc", "-xc++"])
        for d in tu.diagnostics:
            if d.severity >= ci.Diagnostic.Error:
                sys.exit(f"{path}: {d}")
        walk(tu.cursor, product, functions, statics)

    reaching = {}
    for path in sorted(product):
        why = set(m.group(0) for m in ACCESSOR.finditer(code_of(path)))
        why |= set(f"static {v}" for v in statics.get(path, ()))
        if why:
            reaching[path] = sorted(why)
    errno_files = [p for p in sorted(product)
                   if not p.startswith("src/platform/") and ERRNO.search(code_of(p))]
    lengths = sorted(n for _, n in functions.values())
    long_ones = sorted(((n, f, name) for (f, _), (name, n) in functions.items() if n > 40),
                       reverse=True)
    p95 = lengths[min(len(lengths) - 1, int(round(0.95 * (len(lengths) - 1))))]

    print(f"product files that reach process-wide state: {len(reaching)}")
    if verbose:
        for p, why in reaching.items():
            print(f"    {p}: {', '.join(why)}")
    print(f"files above src/platform that read errno: {len(errno_files)}")
    if verbose:
        for p in errno_files:
            print(f"    {p}")
    print(f"functions: {len(lengths)}, median {statistics.median(lengths):g} lines, "
          f"p95 {p95} lines, over 40 lines: {len(long_ones)}")
    if verbose:
        for n, f, name in long_ones:
            print(f"    {n:4d}  {f}  {name}")


main()
