#!/usr/bin/env python3
"""Writes the seed corpora of import_fuzz, settings_fuzz, admin_args_fuzz and passwd_args_fuzz
into fuzz/corpus/<target>, from the forms the tests use. Run it again after changing one here."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = ["id", "name", "age", "gender", "weight", "height", "haircolor", "eyecolor", "crime",
          "details", "court", "act", "punishment", "faddress", "fir", "emergencyc", "emergencyr",
          "datearr"]
ALIASES = ["code", "name", "age", "sex", "weight", "height", "haircolor", "eyecolor", "crime",
           "face-details", "court", "act", "conviction", "address", "police-number",
           "emergency-contact", "relation", "arrested"]
RAVI = ["AB2", "RAVI KUMAR", "34", "MALE", "70 KG", "5.8", "BLACK", "BROWN", "THEFT",
        "SCAR ON CHEEK", "DISTRICT COURT", "IPC 379", "TWO YEARS", "MG ROAD", "FIR 1021",
        "9876543210", "BROTHER", "05-01-2023"]
MEENA = ["D9", "MEENA DEVI", "29", "FEMALE", "55", "5.2", "GREY", "BLACK", "FORGERY", "MOLE",
         "HIGH COURT", "IPC 465", "ONE YEAR", "CIVIL LINES, WARD 4", 'FIR "77"', "SUNIL", "HUSBAND",
         "12-11-2022"]
PHC = "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4"
PHC2 = "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc"


def csvfield(text, sep):
    if any(c in text for c in (sep, '"', "\r", "\n")):
        return '"' + text.replace('"', '""') + '"'
    return text


def csv(rows, sep=",", end="\r\n", bom=False):
    out = "\ufeff" if bom else ""
    out += "".join(sep.join(csvfield(f, sep) for f in row) + end for row in rows)
    return out.encode()


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    # import_fuzz: the option byte (1 ';', 2 --keep-bytes, 4 no register), then the file.
    write("import", "export", b"\0" + csv([HEADER, RAVI, MEENA]))
    write("import", "spreadsheet-bom-crlf", b"\0" + csv([ALIASES, RAVI, MEENA, [""] * 18], bom=True))
    write("import", "semicolons", b"\1" + csv([HEADER, RAVI, MEENA], sep=";", end="\n"))
    write("import", "semicolons-unsaid", b"\0" + csv([HEADER, RAVI], sep=";"))
    write("import", "no-register", b"\4" + csv([HEADER, RAVI]))
    write("import", "keep-bytes", b"\2" + csv([HEADER, RAVI[:1] + ["TAB\tAND\x01"] + RAVI[2:]]))
    write("import", "stored-code", b"\0" + csv([HEADER, ["AB1"] + RAVI[1:]]))
    write("import", "twice-in-file", b"\0" + csv([HEADER, RAVI, RAVI]))
    write("import", "header-only", b"\0" + csv([HEADER]))
    write("import", "blank-amid", b"\0" + csv([HEADER, RAVI, [""], MEENA]))
    write("import", "too-long", b"\0" + csv([HEADER, RAVI[:1] + ["N" * 40] + RAVI[2:]]))
    write("import", "cr-alone", b"\0" + csv([HEADER, RAVI], end="\r"))
    write("import", "open-quote", b"\0" + csv([HEADER]) + b'AB3,"RAVI')
    # settings_fuzz: each form of vardock.conf.
    plain = f"operator name = kobu\noperator password = {PHC}\ndelete password = {PHC2}\n"
    write("settings", "plain", plain.encode())
    write("settings", "commented-crlf-bom",
          ("\ufeff# settings\r\n\r\n" + plain.replace("\n", "\r\n")).encode())
    write("settings", "spaced-reordered",
          f"  delete password={PHC2}\n\toperator name\t=  officer \noperator password =  {PHC}".encode())
    write("settings", "unknown-key", (plain + "colour = red\n").encode())
    write("settings", "twice", (plain + "operator name = again\n").encode())
    write("settings", "missing", f"operator name = kobu\noperator password = {PHC}\n".encode())
    write("settings", "bad-phc", plain.replace("m=256", "m=99999999").encode())
    write("settings", "cr-alone", plain.replace("\n", "\r").encode())
    write("settings", "accounts",
          (plain.replace("delete password", "operator role = supervisor\ndelete password")
           + f"account = meena clerk unlocked {PHC}\naccount = ravi reader locked {PHC2}\n").encode())
    write("settings", "lesser-first",
          plain.replace("delete password", "operator role = reader\noperator locked = yes\n"
                        "delete password").encode())
    # The argument vectors, NUL between arguments.
    admin = [["find", "RAVI"], ["find", "--field", "name", "RAVI"], ["-C", "/tmp", "list"],
             ["list", "-C/tmp", "--long"], ["export", "--csv", "out.csv"], ["export", "--json", "-"],
             ["check", "--repair"], ["backup", "dir"], ["restore", "backup.vdb"],
             ["import", "--csv", "--separator", ";", "in.csv"], ["import", "--csv", "--keep-bytes",
             "--", "-in.csv"], ["--help"], ["--version"], ["find", "--help"], ["--complete", "ex"],
             ["--complete", "import", "--se"], ["frob"], ["import", "--cvs"], ["-C"]]
    for i, a in enumerate(admin):
        write("admin_args", f"line-{i:02}", "\0".join(a).encode())
    passwd = [[], ["name"], ["password"], ["delete"], ["-C", "/tmp", "name"], ["-C/tmp"],
              ["--help"], ["--version"], ["--help", "--version"], ["--complete", ""],
              ["--complete", "-C", "x", "na"], ["name", "password"], ["--", "name"], ["-x"],
              ["--nmae"], ["-C"], ["accounts"], ["account", "add", "--role", "clerk", "meena"],
              ["account", "remove", "meena"], ["account", "role", "meena", "reader"],
              ["account", "lock", "ravi"], ["--role=supervisor", "account", "add", "x"],
              ["--role", "clerk", "name"], ["account", "frob", "x"]]
    for i, a in enumerate(passwd):
        write("passwd_args", f"line-{i:02}", "\0".join(a).encode())


main()
