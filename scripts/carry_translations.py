#!/usr/bin/env python3
"""Carries translations over in a Qt .ts file, or checks it.

  carry_translations.py FILE.ts            carry, rewrite FILE.ts
  carry_translations.py --report FILE.ts   list unfinished texts, exit 1 if any
  carry_translations.py --check FILE.ts    --report, and also fail on a
                                           translation whose %1..%9 / %n
                                           differ from its English text

Qt names a text's context after the class that holds it, so moving code to
another class makes lupdate file the text anew (unfinished) in the new
context and mark the old entry vanished. Carrying gives each unfinished
text the translation of an entry with the same English text (and the same
disambiguation, and singular or plural alike): a vanished entry first (the
text's old home), otherwise the translation most often used for it in other
contexts. Carried texts count as finished; each one is printed.
"""
import collections
import re
import sys
import xml.etree.ElementTree as ET

GONE = ("vanished", "obsolete")


def messages(root):
    for context in root.iter("context"):
        name = context.findtext("name") or ""
        for message in context.iter("message"):
            yield name, message


def key_of(message):
    return (message.findtext("source") or "", message.findtext("comment") or "",
            message.get("numerus") == "yes")


def forms(translation):
    """The translation's text(s), or None when it holds none."""
    if translation is None:
        return None
    plural = translation.findall("numerusform")
    texts = [f.text or "" for f in plural] if plural else [translation.text or ""]
    return tuple(texts) if all(texts) else None


def state(message):
    translation = message.find("translation")
    kind = translation.get("type") if translation is not None else "unfinished"
    return kind or "finished", translation


def carry(path):
    tree = ET.parse(path)
    root = tree.getroot()
    donors = collections.defaultdict(list)  # key -> [(gone, forms)]
    for _, message in messages(root):
        kind, translation = state(message)
        text = forms(translation)
        if text is None or kind == "unfinished":
            continue
        donors[key_of(message)].append((kind in GONE, text))
    carried = 0
    for context, message in messages(root):
        kind, translation = state(message)
        if kind != "unfinished":
            continue
        candidates = donors.get(key_of(message))
        if not candidates:
            continue
        gone = [t for g, t in candidates if g]
        pool = gone or [t for _, t in candidates]
        text = collections.Counter(pool).most_common(1)[0][0]
        if translation is None:
            translation = ET.SubElement(message, "translation")
        for child in list(translation):
            translation.remove(child)
        if message.get("numerus") == "yes":
            translation.text = None
            for form in text:
                ET.SubElement(translation, "numerusform").text = form
        else:
            translation.text = text[0]
        translation.attrib.pop("type", None)
        carried += 1
        print(f"{path}: carried into {context}: {key_of(message)[0]!r}")
    tree.write(path, encoding="utf-8", xml_declaration=True)
    print(f"{path}: {carried} translation(s) carried over")


PLACEHOLDER = re.compile(r"%(?:[1-9][0-9]?|n)")


def report(path, check_args):
    root = ET.parse(path).getroot()
    problems = []
    for context, message in messages(root):
        kind, translation = state(message)
        source = message.findtext("source") or ""
        if kind in GONE:
            continue
        text = forms(translation)
        if kind == "unfinished" or text is None:
            problems.append(f"{context}: no finished translation for {source!r}")
            continue
        if not check_args:
            continue
        wanted = sorted(set(PLACEHOLDER.findall(source)))
        for i, form in enumerate(text):
            found = set(PLACEHOLDER.findall(form))
            # A singular form may say the number in words ("jede Minute");
            # the last (the general plural) must show it.
            if len(text) > 1 and i < len(text) - 1 and "%n" in wanted:
                found.add("%n")
            if sorted(found) != wanted:
                problems.append(f"{context}: {form!r} does not use the arguments "
                                f"{' '.join(wanted) or '(none)'} of {source!r}")
            if source.startswith((" ", "\n")) != form.startswith((" ", "\n")):
                problems.append(f"{context}: {form!r} does not start like {source!r}")
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 3 and argv[1] in ("--report", "--check"):
        return report(argv[2], argv[1] == "--check")
    if len(argv) == 2 and not argv[1].startswith("-"):
        carry(argv[1])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
