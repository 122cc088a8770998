#!/usr/bin/env python3
"""Counts, on the UD English EWT training split, how verbs use their complements, and writes the
verb classes the school-grammar layer reads (verb_frames.inc).

    python3 service/engine/grammar/make_verb_frames.py > service/engine/grammar/verb_frames.inc

For every verb lemma it counts
  - obj:       clauses where it has a direct object;
  - iobj:      clauses where it has an indirect object (give me the book);
  - obj_xcomp: clauses where it has both an object and an open complement (made me cry, found it hard);
  - link:      clauses where its open complement is an adjective or noun and there is no object
               (looked tired, became a writer), passives aside;
  - to_xcomp:  clauses where its open complement is a to-infinitive and there is no object
               (wants to go, seems to be), passives aside.
A lemma is transitive with obj >= 3 in at least 30 % of its uses (a zero relative or a than-clause
after it leaves a gap for the object), a double-object verb with iobj >= 2, a complex-transitive verb with obj_xcomp >= 2, and a
linking verb with link >= 3 when link is at least a quarter of link + to_xcomp and at least 2 % of
its uses. A linking verb with to_xcomp >= 3 also takes a to-infinitive as its complement
(seem, appear, prove); one whose noun complements (link_noun) number at least 3 and outnumber its
objects reads a noun after it as a complement even when the parser calls it an object (become).
A verb with a to-infinitive complement (no object, "going to" aside) at least twice, and more often
than a to-infinitive of purpose (advcl), is catenative:
its infinitive is an object ("wants to go"); after any other verb a to-infinitive is read as purpose
("went to the library to return some books"). A verb never seen with an object and an open
complement (obj_xcomp = 0) reads an -ing form after its object as the object's modifier ("published
a report explaining why"). A word form tagged VBN at least 3 times and at least four times as often
as JJ is a participle: after "be" it makes a passive even when the tagger calls it an adjective
("was stolen"). A form tagged JJ at least 3 times and at least twice as often as anything else is an
adjective even when the tagger calls it a noun ("stay calm", "kept quiet"). Only the training split
is read. A verb seen with an object and a bare infinitive or -ing complement ("let him go", "heard
him say", which the treebank reads as a clause with an object-case subject) takes one after its object
("heard someone calling"). A noun seen with a that-clause of its own ("the fact that …") may keep one;
after any other noun a that-clause belongs to the verb ("told reporters that …"). A verb seen at least twice with an object and a to-infinitive complement ("allowed us to
use") reads a to-infinitive hung as an adverbial after its object as that complement.
"""
import gzip
import os
import sys
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
TRAIN = os.path.join(HERE, "..", "..", "..", "data", "ud-english-ewt", "en_ewt-ud-train.conllu.gz")


def sentences(path):
    words = []
    for line in gzip.open(path, "rt", encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            if words:
                yield words
            words = []
            continue
        if line.startswith("#"):
            continue
        f = line.split("\t")
        if "-" in f[0] or "." in f[0]:
            continue
        words.append(f)
    if words:
        yield words


def main():
    uses = Counter()
    counts = defaultdict(Counter)
    participle, adjective, other_tag = Counter(), Counter(), Counter()
    content_clause = Counter()  # nouns with a that-clause of their own ("the fact that …")
    for words in sentences(TRAIN):
        for f in words:
            if f[4] == "VBN":
                participle[f[1].lower()] += 1
            elif f[4] == "JJ":
                adjective[f[1].lower()] += 1
            if f[4] != "JJ":
                other_tag[f[1].lower()] += 1
        kids = defaultdict(list)
        for f in words:
            kids[int(f[6])].append(f)
        for i, f in enumerate(words, 1):
            if f[3] in ("NOUN", "PROPN") and any(
                    k[7] == "acl" and any(g[7] == "mark" and g[2].lower() == "that" for g in kids[int(k[0])])
                    for k in kids[i]):
                content_clause[f[2].lower()] += 1
            if f[3] != "VERB":
                continue
            lemma = f[2].lower()
            uses[lemma] += 1
            rels = {k[7] for k in kids[i]}
            has_obj = "obj" in rels
            passive = "aux:pass" in rels or "nsubj:pass" in rels
            if has_obj:
                counts[lemma]["obj"] += 1
            if "iobj" in rels:
                counts[lemma]["iobj"] += 1
            for k in kids[i]:
                if k[7] == "advcl" and any(g[7] == "mark" and g[2] == "to" for g in kids[int(k[0])]):
                    counts[lemma]["purpose"] += 1
                if k[7] == "ccomp" and k[3] == "VERB" and k[4] in ("VB", "VBG") and not any(
                        g[7] == "mark" for g in kids[int(k[0])]) and any(
                        g[7] == "nsubj" and g[1].lower() in ("me", "him", "her", "us", "them")
                        for g in kids[int(k[0])]):
                    counts[lemma]["obj_bare_xcomp"] += 1  # "heard him say": the object read as a subject
                if k[7] != "xcomp":
                    continue
                if has_obj:
                    counts[lemma]["obj_xcomp"] += 1
                    if k[3] == "VERB" and not any(g[7] == "mark" for g in kids[int(k[0])]):
                        counts[lemma]["obj_bare_xcomp"] += 1
                    if any(g[7] == "mark" and g[2] == "to" for g in kids[int(k[0])]):
                        counts[lemma]["obj_to_xcomp"] += 1
                elif passive:
                    continue
                elif k[3] in ("ADJ", "NOUN", "PROPN"):
                    counts[lemma]["link"] += 1
                    if k[3] != "ADJ":
                        counts[lemma]["link_noun"] += 1
                elif k[3] == "VERB" and any(g[7] == "mark" and g[2] == "to" for g in kids[int(k[0])]):
                    counts[lemma]["to_xcomp"] += 1
                    if f[1].lower() != "going":
                        counts[lemma]["catenative"] += 1
    ditransitive, complex_transitive, linking, linking_to, transitive, noun_linking = [], [], [], [], [], []
    catenative, object_complement_seen, to_complement, bare_complement = [], [], [], []
    for lemma in sorted(counts):
        c = counts[lemma]
        if c["obj"] >= 3 and c["obj"] * 10 >= uses[lemma] * 3:
            transitive.append(lemma)
        if c["catenative"] >= 2 and c["catenative"] > c["purpose"]:
            catenative.append(lemma)
        if c["iobj"] >= 2:
            ditransitive.append(lemma)
        if c["obj_to_xcomp"] >= 2:
            to_complement.append(lemma)
        if c["obj_xcomp"] >= 1:
            object_complement_seen.append(lemma)
        if c["obj_bare_xcomp"] >= 1:
            bare_complement.append(lemma)
        if c["obj_xcomp"] >= 2:
            complex_transitive.append(lemma)
        if c["link"] >= 3 and c["link"] * 4 >= c["link"] + c["to_xcomp"] and c["link"] * 50 >= uses[lemma]:
            linking.append(lemma)
            if c["to_xcomp"] >= 3:
                linking_to.append(lemma)
            if c["link_noun"] >= 3 and c["link_noun"] > c["obj"]:
                noun_linking.append(lemma)
    participle_forms = sorted(w for w in participle if participle[w] >= 3 and participle[w] >= 4 * adjective[w])
    adjective_forms = sorted(w for w in adjective if adjective[w] >= 3 and adjective[w] >= 2 * other_tag[w]
                             and w.isalpha())
    out = sys.stdout
    out.write("// Written by make_verb_frames.py from en_ewt-ud-train.conllu.gz; do not edit by hand.\n")
    for name, items in (("kDoubleObjectVerbs", ditransitive), ("kComplexTransitiveVerbs", complex_transitive),
                        ("kLinkingVerbs", linking), ("kLinkingToInfinitiveVerbs", linking_to), ("kTransitiveVerbs", transitive),
                        ("kNounLinkingVerbs", noun_linking), ("kCatenativeVerbs", catenative),
                        ("kObjectComplementSeenVerbs", object_complement_seen),
                        ("kParticipleForms", participle_forms), ("kAdjectiveForms", adjective_forms),
                        ("kToComplementVerbs", to_complement), ("kBareComplementVerbs", bare_complement),
                        ("kContentClauseNouns", sorted(content_clause))):
        out.write(f"inline const char* const {name}[] = {{\n")
        line = "   "
        for lemma in items:
            piece = f' "{lemma}",'
            if len(line) + len(piece) > 100:
                out.write(line + "\n")
                line = "   "
            line += piece
        out.write(line + "\n};\n")


if __name__ == "__main__":
    main()
