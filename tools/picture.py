#!/usr/bin/env python3
"""Draws one frame of a program as a PNG picture.

Runs PROGRAM on a pseudo-terminal of the given size until it has drawn a number of complete
frames, stops it with SIGINT as Ctrl-C would, and paints the last complete frame that it wrote,
one square of pixels per cell in the colour the frame gives that cell.

    tools/picture.py --columns 120 --rows 30 --frames 300 --out docs/brivasto.png \\
        build/default/heat/brivasto 1000000

The program starts from this environment without any colour variable (NO_COLOR, CLICOLOR,
CLICOLOR_FORCE, COLORTERM); --env NAME=VALUE adds one. Only the Python standard library is used.
"""

import argparse
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import zlib

HOME = b"\x1b[1;1H"
COLOUR_VARIABLES = ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM")

# The basic terminal colours as the cyclic builds pick them, codes 30-37 and 90-97.
PALETTE = (
    (0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0),
    (0, 0, 238), (205, 0, 205), (0, 205, 205), (229, 229, 229),
    (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (92, 92, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
)
# What a glyph drawn without colour shows: live cells light on black.
DEFAULT_FOREGROUND = (229, 229, 229)
DEFAULT_BACKGROUND = (0, 0, 0)


class PictureError(Exception):
    pass


# Running the program


def open_terminal(columns, rows):
    """A pseudo-terminal of columns x rows in raw mode, so that bytes pass unchanged."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    attributes = termios.tcgetattr(slave)
    iflag, oflag, cflag, lflag = attributes[0:4]
    iflag &= ~(termios.BRKINT | termios.ICRNL | termios.INPCK | termios.ISTRIP | termios.IXON)
    oflag &= ~termios.OPOST
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8
    lflag &= ~(termios.ECHO | termios.ICANON | termios.IEXTEN | termios.ISIG)
    attributes[0:4] = [iflag, oflag, cflag, lflag]
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


def child_environment(assignments):
    environment = {k: v for k, v in os.environ.items() if k not in COLOUR_VARIABLES}
    for assignment in assignments:
        name, equals, value = assignment.partition("=")
        if not name or not equals:
            raise PictureError(f"--env wants NAME=VALUE, not {assignment!r}")
        environment[name] = value
    return environment


def read_available(master, timeout):
    """Whatever the terminal has within timeout seconds; None once the program has gone."""
    ready, _, _ = select.select([master], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(master, 65536) or None
    except OSError:  # EIO: every descriptor of the terminal's other side is closed
        return None


def record(command, columns, rows, frames, environment, timeout):
    """Runs command until frames frames are complete, then as Ctrl-C would; the last frame."""
    master, slave = open_terminal(columns, rows)
    try:
        child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                 env=environment, start_new_session=True)
    except OSError as error:
        os.close(master)
        os.close(slave)
        raise PictureError(f"cannot start {command[0]}: {error.strerror}") from error
    os.close(slave)
    output = Output()
    deadline = time.monotonic() + timeout
    interrupted = False
    try:
        while True:
            piece = read_available(master, 0.05)
            if piece is None:
                break
            output.add(piece)
            # A frame is complete once the next one has begun.
            if not interrupted and output.frame_starts > frames:
                child.send_signal(signal.SIGINT)
                interrupted = True
            if time.monotonic() > deadline:
                if interrupted:
                    raise PictureError(f"{command[0]} did not end within {timeout} seconds")
                raise PictureError(f"no {frames} frames within {timeout} seconds")
        status = child.wait(timeout=10)
        diagnostic = child.stderr.read().decode(errors="replace")
    finally:
        os.close(master)
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stderr.close()
    if not interrupted or status != 0:
        when = "after Ctrl-C" if interrupted else "before it was stopped"
        raise PictureError(f"{command[0]} ended with status {status} {when}"
                           f"{': ' + diagnostic.strip() if diagnostic else ''}")
    return output.last_complete_frame()


class Output:
    """Counts the frames begun and keeps the text from the start of the last complete one."""

    def __init__(self):
        self.text = bytearray()
        self.frame_starts = 0
        self.scanned = 0
        self.last_two = []  # positions in text of the last two frame starts

    def add(self, piece):
        self.text += piece
        at = self.text.find(HOME, max(self.scanned - len(HOME) + 1, 0))
        while at >= 0:
            self.frame_starts += 1
            self.last_two = (self.last_two + [at])[-2:]
            at = self.text.find(HOME, at + len(HOME))
        self.scanned = len(self.text)
        if len(self.last_two) == 2 and self.last_two[0] > 0:
            del self.text[:self.last_two[0]]
            self.scanned -= self.last_two[0]
            self.last_two = [0, self.last_two[1] - self.last_two[0]]

    def last_complete_frame(self):
        if len(self.last_two) < 2:
            raise PictureError("the output holds no complete frame")
        return bytes(self.text[self.last_two[0] + len(HOME):self.last_two[1]])


# Reading a frame


class Pen:
    def __init__(self):
        self.foreground = DEFAULT_FOREGROUND
        self.background = DEFAULT_BACKGROUND

    def apply(self, parameters):
        """One SGR sequence, several codes in it allowed."""
        if not all(p.isdigit() for p in parameters.split(";") if p):
            raise PictureError(f"unexpected parameters in \\x1b[{parameters}m")
        codes = [int(p) if p else 0 for p in parameters.split(";")]
        i = 0
        while i < len(codes):
            code = codes[i]
            if code in (38, 48):
                if codes[i + 1:i + 2] != [2] or len(codes) < i + 5:
                    raise PictureError(f"unexpected colour code in \\x1b[{parameters}m")
                colour = tuple(codes[i + 2:i + 5])
                if max(colour) > 255:
                    raise PictureError(f"channel above 255 in \\x1b[{parameters}m")
                if code == 38:
                    self.foreground = colour
                else:
                    self.background = colour
                i += 5
                continue
            self.apply_basic(code, parameters)
            i += 1

    def apply_basic(self, code, parameters):
        if code == 0:
            self.foreground, self.background = DEFAULT_FOREGROUND, DEFAULT_BACKGROUND
        elif code == 39:
            self.foreground = DEFAULT_FOREGROUND
        elif code == 49:
            self.background = DEFAULT_BACKGROUND
        elif 30 <= code <= 37 or 90 <= code <= 97:
            self.foreground = PALETTE[code - 30 if code < 90 else code - 90 + 8]
        elif 40 <= code <= 47 or 100 <= code <= 107:
            self.background = PALETTE[code - 40 if code < 100 else code - 100 + 8]
        else:
            raise PictureError(f"unexpected code {code} in \\x1b[{parameters}m")

    def cells(self, glyph):
        """The colours of the upper and the lower cell that glyph draws."""
        if glyph == "\u2580":
            return self.foreground, self.background
        if glyph == "\u2584":
            return self.background, self.foreground
        if glyph == "\u2588":
            return self.foreground, self.foreground
        if glyph == " ":
            return self.background, self.background
        raise PictureError(f"unexpected glyph {glyph!r}")


def control_sequence(text, at):
    """The parameters and final character of the sequence "\\x1b[" at text[at], and its end."""
    end = at + 2
    while end < len(text) and not "\x40" <= text[end] <= "\x7e":
        end += 1
    if text[at + 1:at + 2] != "[" or end >= len(text):
        raise PictureError(f"unfinished escape sequence at character {at}")
    return text[at + 2:end], text[end], end + 1


def parse_frame(frame, columns, rows):
    """The frame's cells, rows x 2 lists of columns colours, top row first."""
    text = frame.decode("utf-8")
    pen = Pen()
    cells = [[None] * columns for _ in range(2 * rows)]
    drawn = 0
    at = 0
    while at < len(text):
        if text[at] == "\x1b":
            parameters, final, at = control_sequence(text, at)
            if final == "m":
                pen.apply(parameters)
            continue
        if drawn == columns * rows:
            raise PictureError(f"more than {columns * rows} glyphs in the frame")
        row, column = divmod(drawn, columns)
        cells[2 * row][column], cells[2 * row + 1][column] = pen.cells(text[at])
        drawn += 1
        at += 1
    if drawn != columns * rows:
        raise PictureError(f"{drawn} glyphs in the frame, not {columns} x {rows}")
    return cells


# Writing the picture


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(cells, scale):
    width = len(cells[0]) * scale
    lines = []
    for row in cells:
        line = b"".join(bytes(colour) * scale for colour in row)
        lines.extend([b"\x00" + line] * scale)  # filter type 0 on every line
    header = struct.pack(">IIBBBBB", width, len(cells) * scale, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(b"".join(lines), 9)) + png_chunk(b"IEND", b""))


def positive(text):
    value = int(text)
    if not 1 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"{text} is not between 1 and 65535")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=positive, required=True)
    parser.add_argument("--rows", type=positive, required=True)
    parser.add_argument("--frames", type=positive, required=True,
                        help="complete frames to wait for before Ctrl-C")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--scale", type=positive, default=4, help="pixels per cell side")
    parser.add_argument("--timeout", type=float, default=120, help="seconds")
    parser.add_argument("--out", required=True, help="the PNG file to write")
    parser.add_argument("program")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    try:
        frame = record([options.program] + options.args, options.columns, options.rows,
                        options.frames, child_environment(options.env), options.timeout)
        cells = parse_frame(frame, options.columns, options.rows)
        picture = png(cells, options.scale)
    except PictureError as error:
        sys.exit(f"picture.py: {error}")
    with open(options.out, "wb") as file:
        file.write(picture)


if __name__ == "__main__":
    main()
