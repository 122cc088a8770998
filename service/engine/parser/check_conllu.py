#!/usr/bin/env python3
"""Checks hand-written dependency trees before they are trained on (data/parser-supplement/*.conllu).

    python3 service/engine/parser/check_conllu.py FILE.conllu...

Every sentence must be a well-formed UD tree in the treebank's conventions: ten tab-separated columns,
word ids 1..n, a "# text" line whose characters (spaces aside) are the words', exactly one word on the
root and it labelled "root", heads in range, no cycles, no crossing arcs, and universal tags, Penn tags
and relations that the training split of UD English EWT uses. It also catches the slips hand
annotation makes most: a relation on a word of the wrong kind ("aux" on a noun, "punct" on a word),
a head with two subjects or two objects, and function words (det, case, mark, aux, cop, cc) that
carry dependents other than the few EWT allows them.

Prints one line per fault ("FILE:LINE: sentence ID: what") and exits 1 when there is any.
"""
import gzip
import os
import sys
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TRAIN = os.path.join(ROOT, "data", "ud-english-ewt", "en_ewt-ud-train.conllu.gz")

# What each relation's dependent may be tagged (universal tags); relations not listed take anything.
RELATION_TAGS = {
    "punct": {"PUNCT", "SYM"},
    "aux": {"AUX"}, "aux:pass": {"AUX"}, "cop": {"AUX"},
    "det": {"DET", "PRON"}, "det:predet": {"DET"},
    "case": {"ADP", "PART", "ADV", "SCONJ", "ADJ"},
    "mark": {"SCONJ", "ADP", "PART", "ADV", "VERB"},
    "cc": {"CCONJ", "ADV", "SCONJ"}, "cc:preconj": {"CCONJ", "ADV", "DET"},
    "nummod": {"NUM"}, "expl": {"PRON"},
    "compound:prt": {"ADP", "ADV", "ADJ"},
    "nmod:poss": {"PRON", "PROPN", "NOUN", "DET", "X"},
}
# The dependents a function word may have (EWT: "not only", "just because", "right after").
FUNCTION_WORD_DEPENDENTS = {"fixed", "goeswith", "conj", "cc", "punct", "advmod", "flat", "reparandum"}
FUNCTION_RELATIONS = {"det", "case", "mark", "aux", "aux:pass", "cop", "cc", "punct", "det:predet"}
SUBJECTS = {"nsubj", "nsubj:pass", "csubj", "csubj:pass"}
OBJECTS = {"obj", "ccomp"}


def treebank_sets(path):
    """The universal tags, Penn tags and relations of the treebank's training split."""
    upos, xpos, labels = set(), set(), set()
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line[0].isdigit():
                c = line.rstrip("\n").split("\t")
                if "-" in c[0] or "." in c[0]:
                    continue
                upos.add(c[3]); xpos.add(c[4]); labels.add(c[7])
    return upos, xpos, labels


def sentences(path):
    """(line number of the first line, comments, rows) for each sentence of a CoNLL-U file."""
    comments, rows, start = [], [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if start is None:
                start = number
            if not line:
                if rows or comments:
                    yield start, comments, rows
                comments, rows, start = [], [], None
            elif line.startswith("#"):
                comments.append(line)
            else:
                rows.append((number, line.split("\t")))
    if rows or comments:
        yield start, comments, rows


def crossing(heads):
    """Pairs of arcs that cross (heads[i] is the head of word i + 1; 0 is the root)."""
    arcs = [(min(d, h), max(d, h)) for d, h in enumerate(heads, start=1)]
    out = []
    for a, (l1, r1) in enumerate(arcs):
        for l2, r2 in arcs[a + 1:]:
            if l1 < l2 < r1 < r2 or l2 < l1 < r2 < r1:
                out.append(((l1, r1), (l2, r2)))
    return out


def check_sentence(comments, rows, sets):
    upos_set, xpos_set, label_set = sets
    faults = []
    text = next((c.split("=", 1)[1].strip() for c in comments if c.startswith("# text")), None)
    if text is None:
        faults.append("no '# text' line")
    words = []
    for number, cols in rows:
        if len(cols) != 10:
            faults.append(f"line {number}: {len(cols)} columns, not 10")
            return faults
        words.append(cols)
    ids = [c[0] for c in words]
    if ids != [str(i) for i in range(1, len(words) + 1)]:
        faults.append("word ids are not 1..n")
        return faults
    if text is not None and "".join(text.split()) != "".join(c[1] for c in words):
        faults.append("the words do not spell the text")
    heads = []
    for c in words:
        if not c[6].isdigit() or int(c[6]) > len(words):
            faults.append(f"word {c[0]} ({c[1]}): head {c[6]!r} out of range")
            return faults
        heads.append(int(c[6]))
    roots = [i for i, h in enumerate(heads, start=1) if h == 0]
    if len(roots) != 1:
        faults.append(f"{len(roots)} words on the root")
    for i, (c, h) in enumerate(zip(words, heads), start=1):
        if h == i:
            faults.append(f"word {i} ({c[1]}) heads itself")
        if (h == 0) != (c[7] == "root"):
            faults.append(f"word {i} ({c[1]}): relation {c[7]} with head {h}")
        if c[3] not in upos_set:
            faults.append(f"word {i} ({c[1]}): universal tag {c[3]} not in the treebank")
        if c[4] not in xpos_set:
            faults.append(f"word {i} ({c[1]}): Penn tag {c[4]} not in the treebank")
        if c[7] not in label_set:
            faults.append(f"word {i} ({c[1]}): relation {c[7]} not in the treebank")
        allowed = RELATION_TAGS.get(c[7])
        if allowed and c[3] not in allowed:
            faults.append(f"word {i} ({c[1]}): {c[7]} on a {c[3]}")
        if c[3] == "PUNCT" and c[7] != "punct":
            faults.append(f"word {i} ({c[1]}): punctuation labelled {c[7]}")
        if not c[2] or c[2] == "_" and c[1] != "_":
            faults.append(f"word {i} ({c[1]}): no lemma")
    for i in range(1, len(words) + 1):  # every word must reach the root
        seen, j = set(), i
        while j != 0 and j not in seen:
            seen.add(j)
            j = heads[j - 1]
        if j != 0:
            faults.append(f"word {i} ({words[i - 1][1]}) is on a cycle")
            break
    for (a, b), (c, d) in crossing(heads):
        faults.append(f"arcs {a}-{b} and {c}-{d} cross")
    dependents = {}
    for i, (c, h) in enumerate(zip(words, heads), start=1):
        dependents.setdefault(h, []).append((i, c[7]))
    for h, deps in dependents.items():
        if h == 0:
            continue
        rels = Counter(r for _, r in deps)
        if sum(rels[r] for r in SUBJECTS) > 1:
            faults.append(f"word {h} ({words[h - 1][1]}) has {sum(rels[r] for r in SUBJECTS)} subjects")
        if sum(rels[r] for r in OBJECTS) > 1 or rels["iobj"] > 1:
            faults.append(f"word {h} ({words[h - 1][1]}) has two objects")
        if rels["nsubj:outer"] and not any(r in SUBJECTS for r in rels):
            faults.append(f"word {h} ({words[h - 1][1]}) has an outer subject and no subject")
        if words[h - 1][7] in FUNCTION_RELATIONS:
            odd = [r for _, r in deps if r not in FUNCTION_WORD_DEPENDENTS]
            if odd:
                faults.append(f"word {h} ({words[h - 1][1]}, {words[h - 1][7]}) has dependents {', '.join(odd)}")
    return faults


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not os.path.exists(TRAIN):
        sys.exit(f"{TRAIN} is missing")
    sets = treebank_sets(TRAIN)
    bad = total = 0
    for path in sys.argv[1:]:
        seen_ids = set()
        for start, comments, rows in sentences(path):
            total += 1
            sent_id = next((c.split("=", 1)[1].strip() for c in comments if c.startswith("# sent_id")), "?")
            faults = check_sentence(comments, rows, sets)
            if sent_id in seen_ids:
                faults.append("sent_id used twice")
            seen_ids.add(sent_id)
            for fault in faults:
                print(f"{path}:{start}: {sent_id}: {fault}")
            bad += bool(faults)
    print(f"{total} sentences, {bad} with faults", file=sys.stderr)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
