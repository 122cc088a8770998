#!/usr/bin/env python3
"""Checks the C++ parser against the training code on a few dev sentences.

    python3 service/engine/parser/check_against_torch.py [--model FILE] [--tool PATH] [--sentences N]

Loads the model file into train_parser.py's `Parser` (eval mode), runs the same sentences through
parsolet-parse --arcs, and prints for every word the tags, heads and relations of both, then the largest
difference between the two sides' arc scores. The C++ side decodes a tree (Chu-Liu-Edmonds) where the
training code takes each word's best head; both best-head lists are compared, and the tree where it
differs from them is reported. Relations are compared for the C++ heads, with the C++ rule that the word
on the root is "root" and no other word is.

Exits non-zero when the arc scores differ by 1e-2 or more, or a best head or a tag differs. Needs Debian's
python3-torch and a built parsolet-parse (cmake --build build --target parsolet-parse). A developer's
check, not a test.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
from collections import Counter

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import train_parser as tp  # noqa: E402

TOLERANCE = 1e-2


def load_model(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(tp.MAGIC):
        sys.exit(f"{path}: not a parser model")
    start = len(tp.MAGIC)
    (length,) = struct.unpack("<Q", raw[start:start + 8])
    header = json.loads(raw[start + 8:start + 8 + length].decode("utf-8"))
    data = raw[start + 8 + length:]
    model = tp.Parser(len(header["words"]), len(header["chars"]), len(header["upos"]), len(header["xpos"]),
                      len(header["labels"]))
    state = {}
    for t in header["tensors"]:
        count = int(np.prod(t["shape"])) if t["shape"] else 1
        values = np.frombuffer(data, dtype="<f2", count=count, offset=t["offset"]).astype(np.float32)
        state[t["name"]] = torch.from_numpy(values.reshape(t["shape"]).copy())
    model.load_state_dict(state, strict=True)
    model.eval()
    vocabs = tuple(tp.Vocab(header[k], []) for k in ("words", "chars", "upos", "xpos", "labels")) + (Counter(),)
    return model, header, vocabs


def run_cpp(tool, model_path, forms):
    out = subprocess.run([tool, "--model", model_path, "--arcs"], input="\n".join(forms) + "\n",
                         capture_output=True, text=True, check=True).stdout
    words, arcs, best = [], [], []
    for line in out.splitlines():
        if line.startswith("# arcs "):
            arcs.append([float(v) for v in line.split(":", 1)[1].split()])
        elif line.startswith("# best-heads:"):
            best = [int(v) for v in line.split(":", 1)[1].split()]
        elif line and not line.startswith("#"):
            f = line.split("\t")
            words.append({"upos": f[3], "xpos": f[4], "head": int(f[5]), "rel": f[6]})
    return words, np.array(arcs, dtype=np.float64), best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default=os.path.join(HERE, "model", "parser.bin"))
    ap.add_argument("--tool", default=os.path.join(tp.ROOT, "build", "service", "parsolet-parse"))
    ap.add_argument("--sentences", type=int, default=8)
    args = ap.parse_args()

    model, header, vocabs = load_model(args.model)
    labels = header["labels"]
    dev = tp.read_conllu(os.path.join(tp.DATA, "en_ewt-ud-dev.conllu"))
    chosen = dev[:args.sentences] + [max(dev[:400], key=len)]

    worst = 0.0
    problems = 0
    for number, sentence in enumerate(chosen, start=1):
        forms = [w[0] for w in sentence]
        n = len(sentence) + 1
        with torch.no_grad():
            words, chars, lengths, *_ = tp.tensorize([sentence], vocabs, False)
            pu, px, arcs, ld, lh = model(words, chars, lengths)
            arcs = arcs[0]
            upos = [header["upos"][k] for k in pu[0, 1:].argmax(-1).tolist()]
            xpos = [header["xpos"][k] for k in px[0, 1:].argmax(-1).tolist()]
            no_self = arcs.clone()
            no_self.fill_diagonal_(float("-inf"))
            best = no_self[1:].argmax(-1).tolist()
            self_heads = sum(1 for i, h in enumerate(arcs[1:].argmax(-1).tolist(), start=1) if h == i)

        cpp, cpp_arcs, cpp_best = run_cpp(args.tool, args.model, forms)
        diff = float(np.abs(cpp_arcs - arcs[1:].double().numpy()).max())
        worst = max(worst, diff)

        heads = torch.tensor([[0] + [w["head"] for w in cpp]])
        with torch.no_grad():
            scores = model.label_scores(ld, lh, heads)[0, 1:]
        root = labels.index("root") if "root" in labels else -1
        rels = []
        for i, w in enumerate(cpp):
            s = scores[i].clone()
            if w["head"] == 0 and root >= 0:
                rels.append("root")
                continue
            if root >= 0:
                s[root] = float("-inf")
            rels.append(labels[int(s.argmax())])

        print(f"sentence {number}: {len(forms)} words, arc scores differ by at most {diff:.2e}"
              + (f", {self_heads} word(s) whose best head in PyTorch is itself" if self_heads else ""))
        print("  #  form             upos (py/c++)    xpos (py/c++)  best head py/c++  tree  relation (py/c++)")
        for i, w in enumerate(cpp):
            marks = []
            if (upos[i], xpos[i]) != (w["upos"], w["xpos"]):
                marks.append("TAG")
            if best[i] != cpp_best[i]:
                marks.append("HEAD")
            if rels[i] != w["rel"]:
                marks.append("REL")
            if w["head"] != best[i]:
                marks.append("tree")
            problems += ("TAG" in marks) + ("HEAD" in marks) + ("REL" in marks)
            print(f"  {i + 1:<2} {forms[i][:16]:<16} {upos[i]:>5}/{w['upos']:<5}     {xpos[i]:>5}/{w['xpos']:<5}"
                  f"    {best[i]:>3}/{cpp_best[i]:<3}          {w['head']:<4}  {rels[i]:>10}/{w['rel']:<10} "
                  + " ".join(marks))
    print(f"\nlargest arc score difference: {worst:.2e} (tolerance {TOLERANCE:g}); "
          f"{problems} tag, best-head or relation mismatches")
    return 0 if worst < TOLERANCE and problems == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
