#!/usr/bin/env python3
"""Parses raw sentences with a trained model file and prints CoNLL-U, for developing the grammar layer.

    python3 service/engine/parser/parse_text.py [--model FILE] SENTENCE...
    python3 service/engine/parser/parse_text.py [--model FILE] --jsonl SET.jsonl   (every item's "text")

Words come from the same tokenisation rules as the C++ tokenizer (tokenizer.cpp); heads from Eisner's
algorithm over the arc scores (a projective tree with one word on the root). Columns: id, form, lemma
(the table's, else the lower-cased form), UPOS, XPOS, _, head, relation, _, the head's and the
relation's probability.
"""
import argparse
import json
import os
import re
import struct
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import train_parser as tp  # noqa: E402

CLITICS = re.compile(r"(?i)^(.+?)(n['’]t|['’]s|['’]re|['’]ve|['’]ll|['’]d|['’]m)$")
JOINED_NOT = re.compile(r"(?i)^(do|does|did|is|are|was|were|have|has|had|could|would|should|ca|wo|ai)(nt)$")
FUSED = {"cannot": ("can", "not"), "gonna": ("gon", "na"), "wanna": ("wan", "na"), "gotta": ("got", "ta")}
OPENERS = "\"'`([{<“‘…"
CLOSERS = "\"')]}>.,;:!?”’…"
ABBREVIATIONS = {"mr", "mrs", "ms", "dr", "st", "jr", "sr", "vs", "etc", "inc", "ltd", "co", "corp", "no", "prof",
                 "e.g", "i.e", "a.m", "p.m", "u.s", "u.k", "jan", "feb", "mar", "apr", "aug", "sept", "sep", "oct",
                 "nov", "dec", "gen", "gov"}
EMOTICONS = {":)", ":(", ":-)", ":-(", ";)", ";-)", ":D", ":P", ":p", "<3"}
HYPHEN_PREFIXES = {"e", "pre", "post", "non", "ex", "multi", "pro", "anti", "co", "mid", "re", "semi", "sub",
                   "inter", "x"}


def split_core(core):
    """A chunk with its outer punctuation gone: clitics, fused forms, hyphens, currency and percent."""
    if not core:
        return []
    low = core.lower()
    if "://" in core or "@" in core or low.startswith("www."):
        return [core]
    if low in FUSED:
        a, b = FUSED[low]
        return [core[:len(a)], core[len(a):]]
    if core[0] in "$€£#" and len(core) > 1:
        return [core[0]] + split_core(core[1:])
    if core.endswith("%") and len(core) > 1:
        return split_core(core[:-1]) + ["%"]
    m = CLITICS.match(core)
    if m and re.search(r"\w", m.group(1)):
        return split_core(m.group(1)) + [m.group(2)]
    m = JOINED_NOT.match(core)
    if m:
        return [m.group(1), m.group(2)]
    parts = re.split(r"(?<=[A-Za-z]),(?=[A-Za-z])|(?<=[A-Za-z])(/)(?=[A-Za-z])", core)
    if len(parts) > 1:
        out = []
        for i, part in enumerate(parts):
            if i % 2 == 1:
                out.append(part if part else ",")
            else:
                out += split_core(part)
        return out
    parts = re.split(r"(?<=[A-Za-z0-9])(-)(?=[A-Za-z])|(?<=[A-Za-z])(-)(?=[0-9])", core)
    parts = [p for p in parts if p is not None]
    if len(parts) > 1:
        out = [parts[0]]
        for i in range(1, len(parts), 2):
            if out[-1].lower() in HYPHEN_PREFIXES:
                out[-1] += "-" + parts[i + 1]
            else:
                out += ["-", parts[i + 1]]
        return out
    parts = re.split(r"(\.\.\.+|…)", core)
    if len(parts) > 1:
        return [p for p in parts if p]
    return [core]


def tokenize(text):
    """(form, begin, end) in characters of `text`."""
    words = []
    for m in re.finditer(r"\S+", text):
        chunk, at = m.group(0), m.start()
        lead, trail = [], []
        if chunk in EMOTICONS:
            words.append((chunk, at))
            continue
        clitic = re.fullmatch(r"(?i)n['’]t|['’](s|re|ve|ll|d|m)", chunk)
        while len(chunk) > 1 and chunk[0] in OPENERS and not clitic:
            lead.append((chunk[0], at)); chunk = chunk[1:]; at += 1
        end = at + len(chunk)
        while len(chunk) > 1 and chunk[-1] in CLOSERS:
            run = len(chunk) - len(chunk.rstrip(".!?"))
            if run >= 2:
                if run == len(chunk):
                    break
                trail.append((chunk[-run:], end - run)); chunk = chunk[:-run]; end -= run; continue
            if chunk[-1] == ".":
                stem = chunk[:-1].lower()
                if stem in ABBREVIATIONS or re.fullmatch(r"(?:[a-z]\.)+[a-z]", stem):
                    break
            trail.append((chunk[-1], end - 1)); chunk = chunk[:-1]; end -= 1
        words += lead
        pos = at
        for piece in split_core(chunk):
            words.append((piece, pos))
            pos += len(piece)
        words += reversed(trail)
    return [(f, b, b + len(f)) for f, b in words]


def eisner(scores):
    """Best projective tree over scores[dep][head] (index 0 the root), one word on the root."""
    import numpy as np
    n = scores.shape[0]
    s = scores.T  # s[h][d]
    complete = np.full((n, n, 2), -np.inf); incomplete = np.full((n, n, 2), -np.inf)
    cb = np.zeros((n, n, 2), dtype=int); ib = np.zeros((n, n, 2), dtype=int)
    for i in range(n):
        complete[i, i, 0] = complete[i, i, 1] = 0
    for k in range(1, n):
        for i in range(n - k):
            j = i + k
            vals = complete[i, i:j, 1] + complete[i + 1:j + 1, j, 0]
            if i == 0:  # the root's arc spans everything between it and its one child
                vals[1:] = -np.inf
            r = int(vals.argmax())
            incomplete[i, j, 0] = vals[r] + s[j, i]; ib[i, j, 0] = i + r
            incomplete[i, j, 1] = vals[r] + s[i, j]; ib[i, j, 1] = i + r
            vals = complete[i, i:j, 0] + incomplete[i:j, j, 0]
            r = int(vals.argmax()); complete[i, j, 0] = vals[r]; cb[i, j, 0] = i + r
            vals = incomplete[i, i + 1:j + 1, 1] + complete[i + 1:j + 1, j, 1]
            r = int(vals.argmax()); complete[i, j, 1] = vals[r]; cb[i, j, 1] = i + 1 + r
    heads = [0] * n

    def back(i, j, d, comp):
        if i == j:
            return
        if comp:
            r = cb[i, j, d]
            if d == 0:
                back(i, r, 0, True); back(r, j, 0, False)
            else:
                back(i, r, 1, False); back(r, j, 1, True)
        else:
            r = ib[i, j, d]
            if d == 0:
                heads[i] = j
            else:
                heads[j] = i
            back(i, r, 1, True); back(r + 1, j, 0, True)
    back(0, n - 1, 1, True)
    return heads


def parse(model, header, vocabs, forms):
    batch = [[(f, "", "", 0, "", "") for f in forms]]
    words, chars, lexical, vector_ids, lengths, *_ = tp.tensorize(batch, vocabs, False)
    with torch.no_grad():
        pu, px, arcs, ld, lh = model(words, chars, lexical, vector_ids, lengths)
        logp = torch.log_softmax(arcs[0], -1)
        heads = eisner(logp.numpy())
        ht = torch.tensor(heads).unsqueeze(0)
        lp = torch.softmax(model.label_scores(ld, lh, ht)[0], -1)
    rows = []
    for i, form in enumerate(forms, start=1):
        upos = header["upos"][int(pu[0, i].argmax())]
        label = int(lp[i].argmax())
        lemma = header["lemmas"].get(form.lower() + " " + upos, form.lower())
        rows.append((i, form, lemma, upos, header["xpos"][int(px[0, i].argmax())], heads[i],
                     header["labels"][label], float(logp[i, heads[i]].exp()), float(lp[i, label])))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default=os.path.join(HERE, "model", "parser.bin"))
    ap.add_argument("--jsonl")
    ap.add_argument("sentences", nargs="*")
    args = ap.parse_args()
    torch.set_num_threads(1)
    model, header, vocabs = tp.load_model(args.model)
    texts = list(args.sentences)
    if args.jsonl:
        texts += [json.loads(l)["text"] for l in open(args.jsonl, encoding="utf-8") if l.strip()]
    for text in texts:
        tokens = tokenize(text)
        print(f"# text = {text}")
        for (i, form, lemma, upos, xpos, head, rel, hp, rp), (_, b, e) in zip(parse(model, header, vocabs, [t[0] for t in tokens]),
                                                                           tokens):
            print(f"{i}\t{form}\t{lemma}\t{upos}\t{xpos}\t_\t{head}\t{rel}\t_\tSpan={b}:{e}|HeadP={hp:.3f}|RelP={rp:.3f}")
        print()


if __name__ == "__main__":
    main()
