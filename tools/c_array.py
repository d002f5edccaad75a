"""Writing constant C arrays for the table generators: rows of cells at a
fixed count per line."""


def array_lines(values, per_line, cell, indent):
    """The values as lines of per_line cells each."""
    for i in range(0, len(values), per_line):
        yield indent + " ".join(cell(v) for v in values[i:i + per_line])


def c_array(head, values, per_line, cell, indent="  ", last=()):
    """A whole definition: head (up to and without the brace), the rows, any
    last lines, and the closing brace."""
    return [head + " {", *array_lines(values, per_line, cell, indent), *last, "};"]
