#!/usr/bin/env python3
"""Scores the engine on labelled sets the way data/grammar-dev/score.py does, with one engine process.

    python3 service/tools/score_set.py ENGINE SET.jsonl [SET2.jsonl ...] [--verbose] [--ids]

score.py runs `ENGINE analyze TEXT` per item, loading the model each time (about a second each);
this runs `ENGINE analyze-lines` once and hands the answers to score.py's own scoring, so the
figures are the same. --ids prints the ids of the sentences that are not wholly right; --caution
shows how the caution line (the engine's doubt about a reading) falls on right and wrong sentences.
"""
import importlib.util
import json
import os
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
scorer = importlib.util.spec_from_file_location("score", os.path.join(ROOT, "data", "grammar-dev", "score.py"))
score = importlib.util.module_from_spec(scorer)
scorer.loader.exec_module(score)


def analyses(engine, texts):
    run = subprocess.run([engine, "analyze-lines"], input="\n".join(texts) + "\n", capture_output=True, text=True,
                         check=True)
    outs = []
    for line in run.stdout.splitlines():
        out = json.loads(line)
        outs.append((out.get("result"), None) if "result" in out else (None, json.dumps(out)[:80]))
    if len(outs) != len(texts):
        sys.exit(f"{engine} answered {len(outs)} of {len(texts)} texts")
    return outs


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    engine, paths = args[0], args[1:]
    gold = [json.loads(l) for p in paths for l in open(p, encoding="utf-8") if l.strip()]
    outs = analyses(engine, [g["text"].replace("\n", " ") for g in gold])
    a = score.score(gold, outs, "--verbose" in sys.argv)
    longs = [(g, o) for g, o in zip(gold, outs) if g["kind"] == "sentence" and len(g["text"].split()) >= score.LONG_WORDS]
    b = score.score([g for g, _ in longs], [o for _, o in longs], False)
    print(f"sentences {a['sentences']} · roles strict {a['strict']:.3f} lenient {a['lenient']:.3f} · clause types "
          f"{a['clause']:.3f} · main pattern {a['pattern']:.3f} · constructions {a['constructions']:.3f} · aligned "
          f"{a['aligned']:.2f} · kind {a['kind']:.2f} · wholly right {a['whole']:.3f}")
    print(f"long ({b['sentences']}): roles lenient {b['lenient']:.3f} · clause types {b['clause']:.3f} · main pattern "
          f"{b['pattern']:.3f} · constructions {b['constructions']:.3f} · wholly right {b['whole']:.3f}")
    if "--caution" in sys.argv:
        table = {(True, True): 0, (True, False): 0, (False, True): 0, (False, False): 0}
        for g, o in zip(gold, outs):
            if g["kind"] != "sentence":
                continue
            right = score.score([g], [o], False)["whole"] == 1
            table[(bool((o[0] or {}).get("caution")), right)] += 1
        flagged = table[(True, True)] + table[(True, False)]
        wrong = table[(True, False)] + table[(False, False)]
        right = table[(True, True)] + table[(False, True)]
        print(f"caution on {flagged} of {a['sentences']}: {table[(True, False)]} of the {wrong} wrong "
              f"({table[(True, False)] / max(wrong, 1):.2f}), {table[(True, True)]} of the {right} right "
              f"({table[(True, True)] / max(right, 1):.2f}); precision {table[(True, False)] / max(flagged, 1):.2f}")
    if "--ids" in sys.argv:
        wrong = [g["id"] for g, o in zip(gold, outs) if g["kind"] == "sentence" and score.score([g], [o], False)["whole"] < 1]
        print("not wholly right:", " ".join(wrong))


if __name__ == "__main__":
    main()
