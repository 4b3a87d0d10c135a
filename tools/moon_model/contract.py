"""The working square and the model's tensors, read from the library's own
header (src/model/model_contract.h), so that the data, the network and the
export hold to the facts the library holds to.

SIDE, INPUT_NAME, OUTPUT_NAME and DTYPE are the facts the scripts use; FACTS
has every constexpr of the header by its C++ name.

usage: python3 contract.py   (prints every fact, one "name value" a line)
"""

import ast
import operator
import os
import re
import sys

HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "src", "model", "model_contract.h")

_INT = re.compile(r"constexpr\s+int\s+(k\w+)\s*=\s*([^;]+);")
_TEXT = re.compile(r'constexpr\s+char\s+(k\w+)\[\]\s*=\s*"([^"\\]*)";')
_USING = re.compile(r"using\s+(\w+)\s*=\s*(\w+);")
# C++ integer arithmetic of non-negative values: / truncates.
_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
              ast.Div: operator.floordiv}
_ELEMENT_TYPES = {"float": "float32"}


def _value(node, facts, text):
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.Name) and isinstance(facts.get(node.id), int):
        return facts[node.id]
    if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_value(node.left, facts, text),
                                         _value(node.right, facts, text))
    raise ValueError(f"{HEADER}: cannot read {text!r}")


def parse(text):
    """Every fact of the header's text; a constexpr line of another form is
    refused, so that a new fact is never silently left out."""
    facts = {}
    for line in text.splitlines():
        line = line.strip()
        if m := _INT.fullmatch(line):
            facts[m[1]] = _value(ast.parse(m[2], mode="eval").body, facts, line)
        elif m := _TEXT.fullmatch(line):
            facts[m[1]] = m[2]
        elif m := _USING.fullmatch(line):
            if m[2] not in _ELEMENT_TYPES:
                raise ValueError(f"{HEADER}: element type {m[2]} unknown here")
            facts[m[1]] = _ELEMENT_TYPES[m[2]]
        elif line.startswith(("constexpr", "using")):
            raise ValueError(f"{HEADER}: cannot read {line!r}")
    return facts


with open(HEADER) as _f:
    FACTS = parse(_f.read())

SIDE = FACTS["kSquareSide"]
INPUT_NAME = FACTS["kInputName"]
OUTPUT_NAME = FACTS["kOutputName"]
DTYPE = FACTS["Element"]
SHAPE = (FACTS["kBatch"], FACTS["kChannels"], SIDE, SIDE)


if __name__ == "__main__":
    for name, value in FACTS.items():
        print(name, value)
    sys.exit(0)
