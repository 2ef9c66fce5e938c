#!/usr/bin/env python3
"""Writes the seed corpus of dialogue_fuzz into fuzz/corpus/dialogue: real dialogues, one file each, as
keys 0x1e standard input [0x1e data file]. Run it again after changing a dialogue here."""
import os

SEP = b"\x1e"
WIDTHS = [10, 30, 6, 10, 20, 20, 20, 20, 40, 20, 20, 20, 50, 20, 20, 20, 20, 20]
SIGNIN_KEYS = b"zint\r "
SIGNIN_INPUT = b"kobu\n"


def record(code, fields=()):
    """A record from its fields in display order (name, sex, age, ...), every byte after the text
    zero. In the file the age comes before the sex."""
    shown = list(fields) + [b""] * (17 - len(fields))
    stored = [code, shown[0], shown[2], shown[1]] + shown[3:]
    out = b""
    for width, text in zip(WIDTHS, stored):
        out += text[: width - 1].ljust(width, b"\0")
    assert len(out) == 386
    return out


RAVI = [b"RAVI KUMAR", b"MALE", b"34", b"70 KG", b"5.8", b"BLACK", b"BROWN", b"THEFT",
        b"SCAR ON CHEEK", b"DISTRICT COURT", b"IPC 379", b"TWO YEARS", b"MG ROAD", b"FIR 1021",
        b"9876543210", b"BROTHER", b"05-01-2023"]
MEENA = [b"MEENA DEVI", b"FEMALE", b"29", b"55", b"5.2", b"GREY", b"BLACK", b"FORGERY", b"MOLE",
         b"HIGH COURT", b"IPC 465", b"ONE YEAR", b"CIVIL LINES", b"FIR 77", b"SUNIL", b"HUSBAND",
         b"12-11-2022"]
THREE = record(b"AB1", RAVI) + record(b"ab1", MEENA) + record(b"C7", RAVI)


def answers(fields):
    """The add command's answer lines: face details are asked before the crime."""
    order = fields[:7] + [fields[8], fields[7]] + fields[9:]
    return b"".join(f + b"\n" for f in order)


def seed(keys, text, data=None):
    out = keys + SEP + text
    if data is not None:
        out += SEP + data
    return out


SEEDS = {
    "add-then-list": seed(SIGNIN_KEYS + b"n " + b"a" + b" " + b"q",
                          SIGNIN_INPUT + b"1\nRavi\nA12\n" + answers(RAVI) + b"4\n6\n"),
    "add-two-and-a-duplicate": seed(SIGNIN_KEYS + b"yyn " + b"q",
                                    SIGNIN_INPUT + b"1\nx\nAB1\nZ9\n" + answers(MEENA) +
                                    b"Q1 extra\n" + answers(RAVI) + b"6\n", THREE),
    "search-ignores-case": seed(SIGNIN_KEYS + b" q",
                                SIGNIN_INPUT + b"2\nsomeone\nab1\ny\nother\nc7\nno\n\n6\n",
                                THREE),
    "modify-one-field-and-whole": seed(SIGNIN_KEYS + b" q",
                                       SIGNIN_INPUT + b"3\nx\nC7\n5\n6.1\ny\nx\nab1\n18\n" +
                                       b"".join(f + b"\n" for f in RAVI) + b"n\n6\n", THREE),
    "modify-invalid-options-then-go-back": seed(SIGNIN_KEYS + b" " + b"q",
                                                SIGNIN_INPUT + b"3\nx\nAB1\n0\n20\nabc\n19\n6\n",
                                                THREE),
    "delete-then-list": seed(SIGNIN_KEYS + b"zint " + b"  " + b" " + b"q",
                             SIGNIN_INPUT + b"5\nx\nab1\ny\ny\nNONE\nn\n4\n6\n", THREE),
    "delete-wrong-password": seed(SIGNIN_KEYS + b"zin\r", SIGNIN_INPUT + b"5\n", THREE),
    "signin-refused-three-times": seed(b"zinc\r a\r ZINT\r  ", b"kobu\nKOBU\nkobu extra\n"),
    "menu-wrong-choices": seed(SIGNIN_KEYS + b"abcd" + b"q",
                               SIGNIN_INPUT + b"0\n7\n-1\nabc\n4294967297\n6\n"),
    "hostile-file-list-search-modify": seed(
        SIGNIN_KEYS + b"   " + b" " + b" q",
        SIGNIN_INPUT + b"4\n2\nx\n\x1b[31m\nn\n3\nx\n\x1b[31m\n1\nPLAIN\nn\n6\n",
        b"X" * 386 + record(b"\x1b[31m", [b"\x07BELL\x7f", b"\x80\xff\xc4"]) +
        bytes(range(256)) + bytes(range(130))),
    "short-piece-then-add": seed(SIGNIN_KEYS + b"n " + b"q",
                                 SIGNIN_INPUT + b"1\nx\nN1\n" + answers(MEENA) + b"6\n",
                                 THREE + record(b"C8", RAVI)[:200]),
    "input-ends-mid-record": seed(SIGNIN_KEYS, SIGNIN_INPUT + b"1\nx\nP1\nNAME\nSEX\n", THREE),
}


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dialogue")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
