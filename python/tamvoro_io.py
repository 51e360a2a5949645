"""Reading and writing tamvoro's files from Python.

The batch run reads a working directory of text files and binary record
files; the workflow commands write CSV tables. This module writes the files
a model must provide (SPEC_KPP.txt, DELTANU.dat, RATESWIJ_DDDD.dat and
target.txt), reads them back, reads the skeletal mechanism and the CSV
tables, and builds the rate arrays of a mass-action mechanism.

Binary files are sequential unformatted records: a 4-byte little-endian
record length before and after the payload; int32 and float64 little-endian;
arrays stored with the first index varying fastest (Fortran order).

The readers raise ValueError, naming the file (and the line where there is
one), for a file that is not what they read: a count below what it counts,
a record cut short, text that is not the form expected. A file that cannot
be opened is the OSError open raises.

Only numpy is needed. ``python3 -m tamvoro_io check DIR`` runs
``tamvoro check DIR`` and exits with its status.
"""

import csv
import math
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np

__all__ = [
    "write_spec_kpp", "read_spec_kpp", "write_deltanu", "read_deltanu",
    "write_rates", "read_rates", "write_target", "read_target",
    "rates_path", "read_skeletal_species", "read_skeletal_reactions",
    "read_csv", "read_simulation", "read_environment", "read_decisions",
    "read_coefficients", "read_validation", "read_tune",
    "mass_action_rates", "find_tamvoro", "check",
]

#: Longest species name the batch run keeps whole.
NAME_WIDTH = 500
#: Largest record payload a 4-byte signed length can frame.
MAX_RECORD = 2**31 - 1

_F64 = np.dtype("<f8")
_I32 = np.dtype("<i4")


# ---------------------------------------------------------------------------
# Argument checks


def _real_array(where, what, value):
    """value as a float64 array; TypeError unless its values are real numbers."""
    try:
        a = np.asarray(value)
    except Exception as e:  # ragged nested lists and the like
        raise TypeError(f"{where}: {what} cannot be made an array: {e}") from None
    if a.dtype.kind not in "biuf":
        raise TypeError(f"{where}: {what} has dtype {a.dtype}; expected real numbers convertible to float64")
    return a.astype(np.float64)


def _shape(a):
    """A shape as Python writes it: (3,), (2, 5)."""
    return str(tuple(int(n) for n in a.shape))


def _need_ndim(where, what, a, ndim, expected):
    if a.ndim != ndim:
        raise ValueError(f"{where}: {what} has shape {_shape(a)}; expected a {ndim}-D array {expected}")


def _need_nonempty(where, what, a):
    if a.size == 0:
        raise ValueError(f"{where}: {what} has shape {_shape(a)}; expected at least one species and one reaction")


def _real_scalar(where, what, value):
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{where}: {what} is {value!r}; expected a real number") from None


def _check_names(where, names):
    """The species names as a list of str; each one word, no blanks or newlines."""
    if isinstance(names, (str, bytes)):
        raise TypeError(f"{where}: names is a single string; expected a sequence of species names")
    out = []
    for i, n in enumerate(names):
        if not isinstance(n, str):
            raise TypeError(f"{where}: names[{i}] is {n!r}; expected a str")
        if n == "":
            raise ValueError(f"{where}: names[{i}] is empty")
        if any(ch.isspace() for ch in n):
            raise ValueError(f"{where}: names[{i}] {n!r} holds a blank or a line break; a species name is one word")
        if len(n) > NAME_WIDTH:
            raise ValueError(f"{where}: names[{i}] has {len(n)} characters; at most {NAME_WIDTH} are read")
        out.append(n)
    if not out:
        raise ValueError(f"{where}: names is empty; expected at least one species")
    return out


def _check_record_size(where, nbytes):
    if nbytes > MAX_RECORD:
        raise ValueError(f"{where}: the record would hold {nbytes} bytes; a 4-byte record length frames "
                         f"at most {MAX_RECORD}")


# ---------------------------------------------------------------------------
# Record files


def _record(payload):
    """The bytes of one record: length, payload, length."""
    n = struct.pack("<i", len(payload))
    return n + payload + n


def _fortran_bytes(a):
    """The float64 little-endian bytes of a, first index fastest."""
    return np.asarray(a, dtype=_F64).tobytes(order="F")


def _write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def _read_record(path):
    """The payload of the first record of a file; ValueError on bad framing."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 4:
        raise ValueError(f"{path}: holds {len(data)} bytes, too short for a record length")
    (lead,) = struct.unpack_from("<i", data, 0)
    if lead < 0:
        raise ValueError(f"{path}: record length {lead} is negative")
    if len(data) < 8 + lead:
        raise ValueError(f"{path}: record of {lead} bytes is cut short: the file holds {len(data)} bytes, "
                         f"{8 + lead} needed")
    (trail,) = struct.unpack_from("<i", data, 4 + lead)
    if trail != lead:
        raise ValueError(f"{path}: trailing record length {trail} differs from leading length {lead}")
    return data[4:4 + lead]


def _need_payload(path, payload, n):
    if len(payload) < n:
        raise ValueError(f"{path}: record holds {len(payload)} bytes, {n} needed")


# ---------------------------------------------------------------------------
# SPEC_KPP.txt


def write_spec_kpp(path, names, title="SPEC_KPP"):
    """Writes SPEC_KPP.txt: a title line, the species count, one name a line.

    The order of ``names`` numbers the species in the target file,
    DELTANU.dat and every rate file.
    """
    names = _check_names("write_spec_kpp", names)
    title = str(title)
    if "\n" in title or "\r" in title:
        raise ValueError("write_spec_kpp: title holds a line break; it must be one line")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"{title}\n{len(names)}\n")
        for n in names:
            f.write(n + "\n")


_INT = re.compile(r"[+-]?[0-9]+")
_REAL = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?")


def _value(path, line, tok, kind, what):
    """One free-format value as the batch run takes it: an int32 of ASCII
    digits, or a finite real with an optional E or D exponent."""
    if kind is int:
        if _INT.fullmatch(tok) and -2**31 <= int(tok) < 2**31:
            return int(tok)
    elif _REAL.fullmatch(tok):
        v = float(tok.replace("d", "e").replace("D", "e"))
        if math.isfinite(v):
            return v
    raise ValueError(f"{path}: line {line}: {tok!r} is not {'an integer' if kind is int else 'a real'} ({what})")


def _tokens(path, lines, start, count, kinds, what):
    """Reads count free-format values from lines[start:] as the batch run does:
    values separated by blanks, tabs or one comma, running over several lines
    if need be; the rest of the line that completes them is ignored. Returns
    (values, next line index)."""
    values = []
    i = start
    while len(values) < count:
        if i >= len(lines):
            raise ValueError(f"{path}: ends after line {i}: {what} expected")
        line, j, after_value = lines[i], 0, False
        while len(values) < count:
            while j < len(line) and line[j] in " \t":
                j += 1
            if j >= len(line):
                break
            if line[j] == ",":
                if not after_value:
                    raise ValueError(f"{path}: line {i + 1}: empty value before a comma ({what})")
                after_value = False
                j += 1
                continue
            b = j
            while j < len(line) and line[j] not in " \t,":
                j += 1
            values.append(_value(path, i + 1, line[b:j], kinds[len(values)], what))
            after_value = True
        i += 1
    return values, i


def _text_lines(path):
    """The lines of a text file as the batch run reads them: split at
    line feeds only, a carriage return before one dropped."""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        pieces = f.read().split("\n")
    last = pieces.pop()
    return [p[:-1] if p.endswith("\r") else p for p in pieces] + ([last] if last else [])


def read_spec_kpp(path):
    """The species names of SPEC_KPP.txt, in its order. Raises ValueError
    when the count on line 2 is below 1 or more than the names that follow."""
    lines = _text_lines(path)
    (count,), i = _tokens(path, lines, 1, 1, [int], "species count on line 2")
    if count < 1:
        raise ValueError(f"{path}: has {count} species; at least 1 expected")
    names = [ln[:NAME_WIDTH].strip(" ") for ln in lines[i:i + count]]
    if len(names) < count:
        raise ValueError(f"{path}: holds {len(names)} species names; its count says {count}")
    return names


# ---------------------------------------------------------------------------
# DELTANU.dat


def write_deltanu(path, deltanu):
    """Writes DELTANU.dat from deltanu[i, k], the net coefficient (products
    minus reactants) of species i in reaction k: shape (nspec, nreac)."""
    where = "write_deltanu"
    a = _real_array(where, "deltanu", deltanu)
    _need_ndim(where, "deltanu", a, 2, "(nspec, nreac)")
    _need_nonempty(where, "deltanu", a)
    _check_record_size(where, 8 * a.size)
    _write_bytes(path, _record(_fortran_bytes(a)))


def read_deltanu(path, nspec, nreac):
    """deltanu of shape (nspec, nreac) from the first record of DELTANU.dat."""
    nspec, nreac = int(nspec), int(nreac)
    if nspec < 1 or nreac < 1:
        raise ValueError(f"read_deltanu: nspec {nspec} and nreac {nreac} must both be at least 1")
    payload = _read_record(path)
    _need_payload(path, payload, 8 * nspec * nreac)
    v = np.frombuffer(payload, dtype=_F64, count=nspec * nreac)
    return v.reshape((nspec, nreac), order="F").astype(np.float64)


# ---------------------------------------------------------------------------
# RATESWIJ_DDDD.dat


def _check_rates_arrays(where, wki, rates, jac):
    """wki, rates, jac as float64 arrays of consistent shapes."""
    rates = _real_array(where, "rates", rates)
    jac = _real_array(where, "jac", jac)
    wki = _real_array(where, "wki", wki)
    _need_ndim(where, "rates", rates, 1, "(nreac,)")
    _need_ndim(where, "jac", jac, 2, "(nspec, nspec)")
    if jac.shape[0] != jac.shape[1]:
        raise ValueError(f"{where}: jac has shape {_shape(jac)}; expected a square (nspec, nspec) array")
    nreac, nspec = rates.shape[0], jac.shape[0]
    if nreac == 0 or nspec == 0:
        raise ValueError(f"{where}: rates {_shape(rates)} and jac {_shape(jac)} give nreac = {nreac} and "
                         f"nspec = {nspec}; expected at least one of each")
    if wki.shape != (nreac, nspec):
        raise ValueError(f"{where}: wki has shape {_shape(wki)}; expected (nreac, nspec) = {(nreac, nspec)} "
                         f"from rates {_shape(rates)} and jac {_shape(jac)}")
    return wki, rates, jac


def write_rates(path, wki, rates, jac, time=0.0, temperature=0.0):
    """Writes one rate dataset, RATESWIJ_DDDD.dat.

    wki[k, i]: the rate of reaction k as it bears on species i, shape
    (nreac, nspec) (deltanu[i, k] * rates[k] for the usual choice);
    rates[k]: the net rate of reaction k, shape (nreac,);
    jac[a, b] = d(dc_a/dt)/dc_b, shape (nspec, nspec);
    time and temperature are stored for the record and not used by the run.
    """
    where = "write_rates"
    wki, rates, jac = _check_rates_arrays(where, wki, rates, jac)
    time = _real_scalar(where, "time", time)
    temperature = _real_scalar(where, "temperature", temperature)
    nreac, nspec = wki.shape
    _check_record_size(where, 24 + 8 * (wki.size + rates.size + jac.size))
    payload = b"".join([
        struct.pack("<iidd", nspec, nreac, time, temperature),
        _fortran_bytes(wki), _fortran_bytes(rates), _fortran_bytes(jac),
    ])
    _write_bytes(path, _record(payload))


def read_rates(path):
    """One rate dataset as a dict: nspec, nreac, time, temperature, and
    wki (nreac, nspec), rates (nreac,), jac (nspec, nspec)."""
    payload = _read_record(path)
    _need_payload(path, payload, 24)
    nspec, nreac, time, temperature = struct.unpack_from("<iidd", payload, 0)
    if nspec < 1 or nreac < 1:
        raise ValueError(f"{path}: holds nspec {nspec} and nreac {nreac}; both must be at least 1")
    sizes = [nreac * nspec, nreac, nspec * nspec]
    _need_payload(path, payload, 24 + 8 * sum(sizes))
    v = np.frombuffer(payload, dtype=_F64, count=sum(sizes), offset=24).astype(np.float64)
    wki = v[:sizes[0]].reshape((nreac, nspec), order="F")
    rates = v[sizes[0]:sizes[0] + sizes[1]]
    jac = v[sizes[0] + sizes[1]:].reshape((nspec, nspec), order="F")
    return {"nspec": nspec, "nreac": nreac, "time": time, "temperature": temperature,
            "wki": wki, "rates": rates, "jac": jac}


def rates_path(workdir, case, dataset):
    """The path of dataset `dataset` of case `case` (both from 1) below a
    working directory: input/rates/output_NN/RATESWIJ_DDDD.dat."""
    return os.path.join(workdir, "input", "rates", f"output_{int(case):02d}", f"RATESWIJ_{int(dataset):04d}.dat")


# ---------------------------------------------------------------------------
# target.txt


def write_target(path, targets, ncase, nsets, method):
    """Writes input/target.txt.

    targets: (index, tolerance) pairs, the index a species' position in
    SPEC_KPP.txt from 1; ncase cases (at most 99), nsets datasets per case
    (at most 9999); method 1 DRG, 2 DRGEP, 3 JAC-DRGEP.
    """
    where = "write_target"
    rows = []
    for n, t in enumerate(targets):
        try:
            idx, tol = t
        except (TypeError, ValueError):
            raise TypeError(f"{where}: targets[{n}] is {t!r}; expected an (index, tolerance) pair") from None
        if int(idx) != idx or not 1 <= int(idx) < 2**31:
            raise ValueError(f"{where}: targets[{n}] has index {idx!r}; expected a species number from 1")
        tol = _real_scalar(where, f"the tolerance of targets[{n}]", tol)
        if not math.isfinite(tol):
            raise ValueError(f"{where}: targets[{n}] has tolerance {tol!r}; expected a finite number")
        rows.append((int(idx), tol))
    if not rows:
        raise ValueError(f"{where}: targets is empty; expected at least one (index, tolerance) pair")
    counts = {"ncase": (ncase, 99), "nsets": (nsets, 9999)}
    for what, (v, top) in counts.items():
        if int(v) != v or not 1 <= int(v) <= top:
            raise ValueError(f"{where}: {what} is {v!r}; expected 1 .. {top}")
    if method not in (1, 2, 3):
        raise ValueError(f"{where}: method is {method!r}; expected 1 (DRG), 2 (DRGEP) or 3 (JAC-DRGEP)")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("TARGETS: NTRG NCASE NSETS METHOD (1 DRG, 2 DRGEP, 3 JAC-DRGEP)\n")
        f.write(f"{len(rows)} {int(ncase)} {int(nsets)} {int(method)}\n")
        f.write("SPECIES INDEX (SPEC_KPP ORDER) AND TOLERANCE\n")
        for idx, tol in rows:
            f.write(f"{idx} {tol!r}\n")


def read_target(path):
    """target.txt as a dict: ntrg, ncase, nsets, method and targets, a list of
    (index, tolerance) pairs. Numbers are read free-format, as the run does.
    Raises ValueError where the run would stop or keep nothing: NTRG below
    1, a species index below 1, NCASE above 99 or NSETS above 9999."""
    lines = _text_lines(path)
    (ntrg, ncase, nsets, method), i = _tokens(path, lines, 1, 4, [int] * 4, "NTRG, NCASE, NSETS, METHOD")
    if ntrg < 1:
        raise ValueError(f"{path}: line 2: NTRG is {ntrg}: without a target the run keeps nothing")
    for what, v, top, unit in (("NCASE", ncase, 99, "cases"), ("NSETS", nsets, 9999, "datasets per case")):
        if v > top:
            raise ValueError(f"{path}: line 2: {what} is {v}, more than the {top} {unit} the run takes")
    targets = []
    i += 1  # the heading line
    for k in range(ntrg):
        (idx, tol), i = _tokens(path, lines, i, 2, [int, float], f"species index and tolerance of target {k + 1}")
        if idx < 1:
            raise ValueError(f"{path}: line {i}: target {k + 1}: species index {idx} is below 1")
        targets.append((idx, tol))
    return {"ntrg": ntrg, "ncase": ncase, "nsets": nsets, "method": method, "targets": targets}


# ---------------------------------------------------------------------------
# The skeletal mechanism


# The sections of a KPP file whose statements are read; any other command
# (#INCLUDE of a file that is not there, #LANGUAGE, #LOOKAT, ...) opens a
# section that is passed over, and #INLINE blocks are skipped whole.
_KPP_SECTIONS = ("DEFVAR", "DEFFIX", "EQUATIONS")


def _kpp_statements(path, seen=None):
    """The statements of a KPP file, #INCLUDE followed where the file is
    there: a list of (section, label, text, line) with text the statement
    without its ';', comments removed and blanks squeezed; label the
    equation's <tag>, else a one-word {...} comment right before it (the
    batch run's {12.} form), else None. Raises ValueError on text outside
    any section, an unclosed comment or an unfinished statement."""
    seen = set() if seen is None else seen
    real = os.path.realpath(path)
    if real in seen:
        raise ValueError(f"{path}: includes itself")
    seen = seen | {real}
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    out = []
    section = None
    stmt, stmt_line, label, brace = [], 0, None, None
    i, line, n = 0, 1, len(text)

    def at_line_start(k):
        j = text.rfind("\n", 0, k) + 1
        return text[j:k].strip() == ""

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c == "#" and at_line_start(i) and not "".join(stmt).strip():
            end = text.find("\n", i)
            end = n if end < 0 else end
            words = text[i + 1:end].split()
            command = words[0].upper() if words else ""
            if command == "INLINE":
                close = text.find("\n#ENDINLINE", end)
                if close < 0:
                    raise ValueError(f"{path}:{line}: #INLINE without #ENDINLINE")
                line += text.count("\n", i, close + 1)
                end = text.find("\n", close + 1)
                end = n if end < 0 else end
                section = None
            elif command == "INCLUDE" and len(words) > 1:
                inc = os.path.join(os.path.dirname(path), words[1])
                if os.path.isfile(inc):
                    out.extend(_kpp_statements(inc, seen))
                section = None
            else:
                section = command if command in _KPP_SECTIONS else ""
            i = end
            brace = None
        elif c == "/" and text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c == "{":
            close = text.find("}", i)
            if close < 0:
                raise ValueError(f"{path}:{line}: a '{{' comment is never closed")
            body = text[i + 1:close].strip()
            line += text.count("\n", i, close)
            if not "".join(stmt).strip():
                brace = body if body and len(body.split()) == 1 else None
            i = close + 1
        elif c == "<" and section == "EQUATIONS" and not "".join(stmt).strip() and label is None:
            close = text.find(">", i)
            if close < 0 or "\n" in text[i:close]:
                raise ValueError(f"{path}:{line}: an equation's '<' tag is never closed")
            label = text[i + 1:close].strip()
            stmt_line = line
            i = close + 1
        elif c == ";":
            body = " ".join("".join(stmt).split())
            if body or label is not None:
                out.append((section, label if label is not None else brace, body, stmt_line))
            stmt, label, brace = [], None, None
            i += 1
        else:
            if not c.isspace() and not "".join(stmt).strip():
                if section is None:
                    snippet = text[i:text.find("\n", i) if "\n" in text[i:] else n].strip()
                    raise ValueError(f"{path}:{line}: {snippet[:40]!r} stands outside #DEFVAR, #DEFFIX and "
                                     "#EQUATIONS: not a KPP file this reader knows")
                stmt_line = line
            stmt.append(c)
            i += 1
    rest = " ".join("".join(stmt).split())
    if rest and section != "":
        raise ValueError(f"{path}:{stmt_line}: {rest[:40]!r} is not ended by ';'")
    return [s for s in out if s[0] in _KPP_SECTIONS]


def _is_facsimile(path):
    """A FACSIMILE file (.fac, or text that opens with a '*' comment)."""
    if path.lower().endswith(".fac"):
        return True
    with open(path, encoding="utf-8", errors="replace") as f:
        head = f.read(4096).lstrip()
    return head.startswith("*")


def _fac_statements(path):
    """The statements of a FACSIMILE file as (kind, body, line): kind
    "VARIABLE" (body the names), "%" (body "rate : equation") or "=" (a
    definition, body as written); '*' comments left out. Raises ValueError
    on any other statement or one without its ';'."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    out = []
    line = 1
    pieces = text.split(";")
    for n, piece in enumerate(pieces):
        start = line + piece[:len(piece) - len(piece.lstrip())].count("\n")
        line += piece.count("\n")
        body = " ".join(piece.split())
        if not body or body.startswith("*"):
            continue
        if n == len(pieces) - 1:
            raise ValueError(f"{path}:{start}: {body[:40]!r} is not ended by ';'")
        word = body.split()[0]
        if word.upper() == "VARIABLE":
            out.append(("VARIABLE", body[len(word):].strip(), start))
        elif body.startswith("%"):
            out.append(("%", body[1:].strip(), start))
        elif "=" in body and len(body.split("=", 1)[0].split()) == 1:
            out.append(("=", body, start))
        else:
            raise ValueError(f"{path}:{start}: {body[:40]!r} is neither a comment, VARIABLE, a definition nor a "
                             "reaction: not a FACSIMILE file this reader knows")
    return out


def read_skeletal_species(path, fixed=True):
    """The species declared in a KPP file, in order: a species file such as
    output/SPECIES.spc or reduce's skeletal_SPECIES.spc, or a whole
    mechanism such as skeletal.kpp (#INCLUDE followed). The names of
    #DEFVAR, then with fixed=True those of #DEFFIX where they stand.
    Raises ValueError for a file that declares no species or is not KPP."""
    if _is_facsimile(path):
        found = [st for st in _fac_statements(path) if st[0] == "VARIABLE"]
        if not found:
            raise ValueError(f"{path}: no VARIABLE: a FACSIMILE file that declares no species")
        return [name for _, body, _ in found for name in body.split()]
    names = []
    sections = set()
    for section, _, body, line in _kpp_statements(path):
        if section not in ("DEFVAR", "DEFFIX"):
            continue
        sections.add(section)
        name, eq, _ = body.partition("=")
        if not eq or not name.strip() or len(name.split()) != 1:
            raise ValueError(f"{path}:{line}: {body[:40]!r} is not a species declaration (NAME = ... ;)")
        if section == "DEFVAR" or fixed:
            names.append(name.strip())
    if not sections:
        raise ValueError(f"{path}: no #DEFVAR or #DEFFIX: not a species file (an equation file is read by "
                         "read_skeletal_reactions)")
    return names


def read_skeletal_reactions(path):
    """The equations of a KPP file: an equation file in the batch run's label
    form ({0001} or {12.}, such as output/REACTIONS.eqn), one with <tag>
    labels, or a whole mechanism such as skeletal.kpp (#INCLUDE followed).
    A list of (label, equation, rate): the label without its braces or
    angle brackets (None when the equation has none), the equation up to the
    ':' with blanks squeezed, the rate expression between the ':' and the
    ';'. Comments and #INLINE code are passed over; an equation may run over
    several lines. Raises ValueError for a file without #EQUATIONS or an
    equation without ':'."""
    if _is_facsimile(path):
        out = []
        for kind, body, line in _fac_statements(path):
            if kind == "%":
                rate, colon, eq = body.partition(":")
                if not colon:
                    raise ValueError(f"{path}:{line}: reaction {body[:40]!r} has no ':' after its rate expression")
                out.append((None, " ".join(eq.split()), rate.strip()))
        return out
    out = []
    found = False
    for section, label, body, line in _kpp_statements(path):
        if section != "EQUATIONS":
            continue
        found = True
        eq, colon, rate = body.partition(":")
        if not colon:
            raise ValueError(f"{path}:{line}: reaction {{{label}}} has no ':' before its rate expression")
        out.append((label, eq.strip(), rate.strip()))
    if not found:
        raise ValueError(f"{path}: no #EQUATIONS: not an equation file (a species file is read by "
                         "read_skeletal_species)")
    return out


# ---------------------------------------------------------------------------
# CSV tables


def _csv_rows(path):
    """The rows of a CSV file; ValueError naming the file when it is not
    UTF-8 or not CSV (a NUL byte, a field past the csv module's limit)."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f))
    except (csv.Error, UnicodeDecodeError) as e:
        raise ValueError(f"{path}: cannot be read as CSV: {e}") from None


def read_csv(path, numeric=None):
    """A CSV table with a header row as a dict of columns, in header order.

    numeric: the names of the columns to read as float64 arrays (an empty
    field is NaN); every other column is a numpy array of str. When None,
    a column is numeric when each of its non-empty fields is a number and
    at least one field is not empty.
    """
    return _table_of(path, _csv_rows(path), numeric)


def _table_of(path, rows, numeric):
    if not rows:
        raise ValueError(f"{path}: is empty; expected a header row")
    header = rows[0]
    if len(set(header)) != len(header):
        raise ValueError(f"{path}: header repeats a column name: {','.join(header)}")
    body = [r for r in rows[1:] if r]
    for n, r in enumerate(body):
        if len(r) != len(header):
            raise ValueError(f"{path}: row {n + 2} has {len(r)} fields; the header has {len(header)}")
    if numeric is not None:
        missing = [c for c in numeric if c not in header]
        if missing:
            raise ValueError(f"{path}: has no column {', '.join(missing)}; its header is {','.join(header)}")
    out = {}
    for j, name in enumerate(header):
        col = [r[j] for r in body]
        as_number = _numbers(col) if numeric is None else None
        if numeric is not None and name in numeric:
            as_number = _numbers(col, path=path, column=name)
        out[name] = as_number if as_number is not None else np.array(col, dtype=str)
    return out


def _numbers(col, path=None, column=None):
    """col as float64 with empty fields NaN; None when a field is not a number
    (or, when no column name is given, when every field is empty)."""
    v = np.full(len(col), np.nan)
    seen = False
    for n, s in enumerate(col):
        s = s.strip()
        if not s:
            continue
        try:
            v[n] = float(s)
            seen = True
        except ValueError:
            if column is None:
                return None
            raise ValueError(f"{path}: column {column}, row {n + 2}: {s!r} is not a number") from None
    return v if seen or column is not None else None


def _read_table(path, first, numeric):
    """A workflow table whose header starts with the columns `first`."""
    rows = _csv_rows(path)
    header = rows[0] if rows else []
    if header[:len(first)] != list(first):
        raise ValueError(f"{path}: header is {','.join(header)!r}; expected it to start with {','.join(first)!r}")
    return _table_of(path, rows, [c for c in header if c in numeric or numeric == "all"])


def read_simulation(path):
    """simulate/<case>.csv: time_s, then one float64 column per species."""
    return _read_table(path, ["time_s"], "all")


def read_environment(path):
    """simulate/<case>_environment.csv: time_s, temperature_K, pressure_hPa,
    M, H2O, O2, N2, cos_zenith, RO2, then one column per photolysis rate."""
    return _read_table(path, ["time_s", "temperature_K", "pressure_hPa", "M", "H2O", "O2", "N2",
                              "cos_zenith", "RO2"], "all")


def read_decisions(path):
    """reduce/decisions.csv: kind, name, decision, reason, coefficient,
    target, case, dataset, tolerance, margin; numbers as float64 (NaN where
    empty), the rest as str."""
    return _read_table(path, ["kind", "name", "decision", "reason", "coefficient", "target", "case",
                              "dataset", "tolerance", "margin"], {"coefficient", "dataset", "tolerance", "margin"})


def read_coefficients(path):
    """reduce/coefficients.csv: target, case, dataset, species, coefficient, kept."""
    return _read_table(path, ["target", "case", "dataset", "species", "coefficient", "kept"],
                       {"dataset", "coefficient"})


def read_validation(path):
    """validate/validation.csv: species, case, error, time_s, pass."""
    return _read_table(path, ["species", "case", "error", "time_s", "pass"], {"error", "time_s"})


def read_tune(path):
    """tune/tune.csv: method, tolerance_factor, species, reactions,
    worst_error, worst_species, worst_case, pass, chosen."""
    return _read_table(path, ["method", "tolerance_factor", "species", "reactions", "worst_error",
                              "worst_species", "worst_case", "pass", "chosen"],
                       {"tolerance_factor", "species", "reactions", "worst_error"})


# ---------------------------------------------------------------------------
# Mass-action rates


def mass_action_rates(c, k, powers, nu):
    """The rate arrays of a mass-action mechanism at one state.

    c: concentrations, shape (nspec,);
    k: rate constants, shape (nreac,);
    powers[k, i]: the integer power of species i in the rate of reaction k
    (its reactant coefficient), shape (nreac, nspec);
    nu[i, k]: the net coefficient of species i in reaction k, shape (nspec, nreac).

    The rate of reaction k is r_k = k_k prod_i c_i^powers[k, i]. Returns
    (wki, rates, jac) ready for write_rates: wki[k, i] = nu[i, k] r_k,
    rates = r, jac[a, b] = sum_k nu[a, k] dr_k/dc_b.
    """
    where = "mass_action_rates"
    c = _real_array(where, "c", c)
    kk = _real_array(where, "k", k)
    nu = _real_array(where, "nu", nu)
    p = np.asarray(powers)
    if p.dtype.kind not in "iu":
        raise TypeError(f"{where}: powers has dtype {p.dtype}; expected integers")
    _need_ndim(where, "c", c, 1, "(nspec,)")
    _need_ndim(where, "k", kk, 1, "(nreac,)")
    nspec, nreac = c.shape[0], kk.shape[0]
    if p.shape != (nreac, nspec):
        raise ValueError(f"{where}: powers has shape {_shape(p)}; expected (nreac, nspec) = {(nreac, nspec)} "
                         f"from k {_shape(kk)} and c {_shape(c)}")
    if nu.shape != (nspec, nreac):
        raise ValueError(f"{where}: nu has shape {_shape(nu)}; expected (nspec, nreac) = {(nspec, nreac)} "
                         f"from c {_shape(c)} and k {_shape(kk)}")
    if (p < 0).any():
        kr, i = np.argwhere(p < 0)[0]
        raise ValueError(f"{where}: powers[{kr}, {i}] is {p[kr, i]}; powers must not be negative")
    p = p.astype(np.int64)
    factors = c[np.newaxis, :] ** p  # c_i^p_ki; 1 where p_ki = 0
    rates = kk * np.prod(factors, axis=1)
    drdc = np.zeros((nreac, nspec))
    for kr, b in np.argwhere(p > 0):
        others = np.prod(np.delete(factors[kr], b))
        drdc[kr, b] = kk[kr] * p[kr, b] * c[b] ** (p[kr, b] - 1) * others
    wki = nu.T * rates[:, np.newaxis]
    jac = nu @ drdc
    return wki, rates, jac


# ---------------------------------------------------------------------------
# tamvoro check


def find_tamvoro():
    """The tamvoro executable: $TAMVORO, else tamvoro on PATH, else
    build/release/tamvoro of the repository this module lies in; None when
    none is found."""
    env = os.environ.get("TAMVORO")
    if env:
        return env
    on_path = shutil.which("tamvoro")
    if on_path:
        return on_path
    built = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "release", "tamvoro")
    return built if os.access(built, os.X_OK) else None


def check(workdir):
    """Runs `tamvoro check workdir`; its exit status (0 clean, 1 problems,
    2 unreadable)."""
    exe = find_tamvoro()
    if exe is None:
        raise FileNotFoundError("tamvoro not found: set TAMVORO, put tamvoro on PATH or build build/release/tamvoro")
    return subprocess.call([exe, "check", str(workdir)])


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2 or argv[0] != "check":
        print("usage: python3 -m tamvoro_io check DIR", file=sys.stderr)
        return 2
    try:
        return check(argv[1])
    except OSError as e:
        print(f"tamvoro_io: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
