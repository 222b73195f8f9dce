"""The good words Speller.fix harms, one line each, grouped into classes,
and why sentences are not restored exactly: bench_spell.py's draw of
sentences and corruption, with the error model fitted on the other four
fifths.

Each harm line gives the text, the sentence as corrupted, the good word,
what fix made of it and the rule that did it (the rule that changed a
piece of the sentence holding the word: a join, a split of an unknown
word, an unknown word's correction, a known word replaced by context, the
writer's spelling, a title, a run-together capitalised word). A sentence
fix does not restore is put down to its first wrong word: a good word
harmed, a bad word left (an unknown word, a known word typed for another,
a run-together or split word) or only case and punctuation.

    PYTHONPATH=python:build/dev python benchmarks/harm_cases.py \\
        [--seed 7 --seed 13] [--text NAME] [--quiet (tables only)]
"""

from __future__ import annotations

import argparse
import difflib
import os
import random
import sys
from collections import Counter, defaultdict

import bench_spell as bench  # puts scripts/ on the path
from fit_error_model import read_pairs  # noqa: E402

import morlatch
from morlatch import _spellfix
from morlatch.spelltext import sentence_start

# The rules that change text, by the method that proposes the change.
_RULES = {
    "_run_on_capital": "run-on capital",
    "_join": "join",
    "_writers_spelling": "writer's spelling",
    "_title": "title",
    "_real_word": "real word",
    "_replacement": "unknown word",
}


def watch(proposed: list[tuple[str, str, str]]) -> None:
    """Wraps the rules so that every change they propose is put in
    ``proposed`` as (rule, word or words, change)."""
    rules = _spellfix._TextRules

    def wrapped(name: str, label: str):
        rule = getattr(rules, name)

        def call(self, *args):
            found = rule(self, *args)
            if found is not None:
                if name in ("_join", "_title"):
                    text, spans, at = args
                    words = [text[s:e] for s, e in spans[at : at + 2]]
                elif name == "_replacement":
                    words = [args[2]]
                else:
                    words = [args[0]]
                kind = label
                if name == "_replacement" and " " in found:
                    kind = "split"
                elif name == "_replacement" and words[0][0].isupper():
                    start = "start" if sentence_start(args[0], args[1]) else "mid"
                    kind = f"unknown capitalised word ({start})"
                proposed.append((kind, " ".join(words).lower(), found))
            return found

        setattr(rules, name, call)

    for name, label in _RULES.items():
        wrapped(name, label)


def rule_of(proposed: list[tuple[str, str, str]], typed: list[str]) -> str:
    """The rule whose change touched the words ``typed``."""
    for kind, words, _ in proposed:
        if any(word in words.split() for word in typed):
            return kind
    return "?"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, action="append")
    parser.add_argument("--text", action="append")
    parser.add_argument("--sentences", type=int, default=300)
    parser.add_argument("--quiet", action="store_true", help="tables only")
    args = parser.parse_args()
    data = os.path.join(bench.DATA, "birkbeck-train.dat")
    train = [p for p in read_pairs(data) if not bench.held_out(p[1])]
    speller = morlatch.Speller.english().with_model(morlatch.ErrorModel.fit(train))
    misspellings: dict[str, list[str]] = {}
    for wrong, right in read_pairs(data):
        if bench.held_out(right) and wrong.isalpha():
            misspellings.setdefault(right.lower(), []).append(wrong.lower())
    proposed: list[tuple[str, str, str]] = []
    watch(proposed)
    classes: Counter[str] = Counter()
    fixes: Counter[str] = Counter()
    stops: Counter[str] = Counter()
    totals: dict[tuple[int, str], list[int]] = defaultdict(lambda: [0] * 5)
    for seed in args.seed or [7, 13]:
        for source, paths in bench.TEXTS.items():
            if args.text and not any(name in source for name in args.text):
                continue
            rng = random.Random(11)
            for good in bench.sentences(source, paths, args.sentences, seed):
                bad = bench.corrupt(rng, good, misspellings)
                proposed.clear()
                out = speller.fix(bad)
                want, given, got = bench.words_of(good), bench.words_of(bad), bench.words_of(out)
                kept, restored = bench.matched(want, given), bench.matched(want, got)
                row = totals[seed, source]
                row[4] += out == good
                harmed = [at for at in range(len(want)) if at in kept and at not in restored]
                row[0] += len(want) - len(kept)
                row[1] += sum(at not in kept and at in restored for at in range(len(want)))
                row[2] += len(kept)
                row[3] += len(harmed)
                made = _became(want, got)
                typed = _became(want, given)
                for at in range(len(want)):
                    if at not in kept and at in restored:
                        fixes[f"{source} | {rule_of(proposed, typed[at].strip('<>').split())}"] += 1
                for at in harmed:
                    kind = rule_of(proposed, [want[at]])
                    classes[f"{source} | {kind}"] += 1
                    if not args.quiet:
                        print(f"{seed} | {source} | {kind} | {want[at]} -> {made[at]!r} | {bad}")
                if out != good:
                    stops[f"{source} | {_stop(want, given, got, kept, restored, speller)}"] += 1
    print("\n| seed | text | bad fixed | good harmed | net | exact |")
    print("|---|---|---|---|---|---|")
    for (seed, source), (bad, fixed, good_words, harmed, exact) in sorted(totals.items()):
        print(
            f"| {seed} | {source} | {fixed}/{bad} | {harmed}/{good_words} "
            f"| {fixed - harmed} | {exact} |"
        )
    print("\n| text | rule | fixes | harms |\n|---|---|---|---|")
    for key in sorted(classes.keys() | fixes.keys()):
        print(f"| {key} | {fixes[key]} | {classes[key]} |")
    print("\n| not exact: text | first wrong word | count |\n|---|---|")
    for key, count in sorted(stops.items()):
        print(f"| {key} | {count} |")


def _became(want: list[str], got: list[str]) -> dict[int, str]:
    """What each word of ``want`` became in ``got`` (the aligned words of
    a replaced run of another length in angle brackets)."""
    made: dict[int, str] = {}
    opcodes = difflib.SequenceMatcher(None, want, got, autojunk=False).get_opcodes()
    for _, i1, i2, j1, j2 in opcodes:
        for at in range(i1, i2):
            made[at] = f"<{' '.join(got[j1:j2])}>" if i2 - i1 != j2 - j1 else got[j1 + at - i1]
    return made


def _stop(want, given, got, kept, restored, speller) -> str:
    """The first wrong word of a sentence fix did not restore."""
    for at in range(len(want)):
        if at in restored:
            continue
        if at in kept:
            return "good word harmed"
        typed = _became(want, given).get(at, "")
        if typed.startswith("<"):
            return "bad word: run together or split, left"
        made = _became(want, got).get(at, "")
        if typed in speller._counts:
            kind = "a counted word" if speller._counts[typed] else "an uncounted word"
            return f"bad word: {kind} typed for another, {_left(typed, made)}"
        return f"bad word: an unknown word, {_left(typed, made)}"
    return "case or punctuation"


def _left(typed: str, made: str) -> str:
    return "left" if made == typed else "made another word"


if __name__ == "__main__":
    sys.exit(main())
