#!/usr/bin/env python3
"""Checks the C++ parser against the training code on a few dev sentences.

    python3 service/engine/parser/check_against_torch.py [--model FILE] [--tool PATH] [--sentences N]

Loads the model file into train_parser.py's `Parser` (eval mode), runs the same sentences through
parsolet-parse --arcs, and prints for every word the tags, heads and relations of both, then the largest
difference between the two sides' arc scores. Heads are compared twice: each word's best head (what the
training code's evaluation takes, though here never the word itself), and the projective tree, against
the best projective tree on the PyTorch scores (Eisner's algorithm over the words, then the best root
arc: a second, independent formulation of the single-root rule). Relations are compared for the C++ heads, with the
C++ rule that the word on the root is "root" and no other word is.

Exits non-zero when the arc scores differ by 1e-2 or more, or a best head, a tree head, a tag or a
relation differs. Needs Debian's
python3-torch and a built parsolet-parse (cmake --build build --target parsolet-parse). A developer's
check, not a test.
"""
import argparse
import json
import os
import struct
import subprocess
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import train_parser as tp  # noqa: E402

TOLERANCE = 1e-2


def best_projective_tree(scores):
    """Heads (1-based, 0 the root) of the best projective tree with one word on the root, for scores[d][h]
    over positions 0 (the root) to n - 1: the best tree over the words alone for every choice of the word
    on the root, plus that word's root arc."""
    n = scores.shape[0]
    m = n - 1
    s = scores[1:, 1:]
    # [i, j, 0]: spans headed at j, [i, j, 1]: headed at i; complete or with the arc between i and j.
    complete = np.full((m, m, 2), -np.inf)
    incomplete = np.full((m, m, 2), -np.inf)
    complete_split = np.zeros((m, m, 2), dtype=int)
    incomplete_split = np.zeros((m, m), dtype=int)
    for i in range(m):
        complete[i, i] = 0
    for k in range(1, m):
        for i in range(m - k):
            j = i + k
            v = complete[i, i:j, 1] + complete[i + 1:j + 1, j, 0]
            r = int(v.argmax())
            incomplete[i, j, 0] = v[r] + s[i, j]
            incomplete[i, j, 1] = v[r] + s[j, i]
            incomplete_split[i, j] = i + r
            v = complete[i, i:j, 0] + incomplete[i:j, j, 0]
            r = int(v.argmax())
            complete[i, j, 0], complete_split[i, j, 0] = v[r], i + r
            v = incomplete[i, i + 1:j + 1, 1] + complete[i + 1:j + 1, j, 1]
            r = int(v.argmax())
            complete[i, j, 1], complete_split[i, j, 1] = v[r], i + 1 + r
    top = max(range(m), key=lambda r: scores[r + 1, 0] + complete[0, r, 0] + complete[r, m - 1, 1])
    heads = [0] * m

    def back(i, j, d, whole):
        if i == j:
            return
        if whole:
            r = complete_split[i, j, d]
            if d == 0:
                back(i, r, 0, True), back(r, j, 0, False)
            else:
                back(i, r, 1, False), back(r, j, 1, True)
        else:
            if d == 0:
                heads[i] = j + 1
            else:
                heads[j] = i + 1
            r = incomplete_split[i, j]
            back(i, r, 1, True), back(r + 1, j, 0, True)

    back(0, top, 0, True)
    back(top, m - 1, 1, True)
    return heads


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

    model, header, vocabs = tp.load_model(args.model)
    labels = header["labels"]
    dev = tp.read_conllu(os.path.join(tp.DATA, "en_ewt-ud-dev.conllu"))
    chosen = dev[:args.sentences] + [max(dev[:400], key=len)]

    worst = 0.0
    problems = 0
    for number, sentence in enumerate(chosen, start=1):
        forms = [w[0] for w in sentence]
        n = len(sentence) + 1
        with torch.no_grad():
            words, chars, lexical, vector_ids, lengths, *_ = tp.tensorize([sentence], vocabs, False)
            pu, px, arcs, ld, lh = model(words, chars, lexical, vector_ids, lengths)
            arcs = arcs[0]
            upos = [header["upos"][k] for k in pu[0, 1:].argmax(-1).tolist()]
            xpos = [header["xpos"][k] for k in px[0, 1:].argmax(-1).tolist()]
            no_self = arcs.clone()
            no_self.fill_diagonal_(float("-inf"))
            best = no_self[1:].argmax(-1).tolist()
            self_heads = sum(1 for i, h in enumerate(arcs[1:].argmax(-1).tolist(), start=1) if h == i)
            tree = best_projective_tree(arcs.double().numpy())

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
        print("  #  form             upos (py/c++)    xpos (py/c++)  best head py/c++  tree py/c++  relation (py/c++)")
        for i, w in enumerate(cpp):
            marks = []
            if (upos[i], xpos[i]) != (w["upos"], w["xpos"]):
                marks.append("TAG")
            if best[i] != cpp_best[i]:
                marks.append("HEAD")
            if tree[i] != w["head"]:
                marks.append("TREE")
            if rels[i] != w["rel"]:
                marks.append("REL")
            problems += sum(m in marks for m in ("TAG", "HEAD", "TREE", "REL"))
            print(f"  {i + 1:<2} {forms[i][:16]:<16} {upos[i]:>5}/{w['upos']:<5}     {xpos[i]:>5}/{w['xpos']:<5}"
                  f"    {best[i]:>3}/{cpp_best[i]:<3}          {tree[i]:>3}/{w['head']:<3}    {rels[i]:>10}/{w['rel']:<10} "
                  + " ".join(marks))
    print(f"\nlargest arc score difference: {worst:.2e} (tolerance {TOLERANCE:g}); "
          f"{problems} tag, head or relation mismatches")
    return 0 if worst < TOLERANCE and problems == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
