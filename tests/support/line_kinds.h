// Lines of every kind the quick ways of reading whole lines must read as a
// piece is read, for the tests that hold them to the reference.
#pragma once

#include <cstddef>
#include <string>

// A trace of `size` bytes or a little more, of lines of every kind in an
// order that `seed` chooses: timed lines in one second and the next, going
// back, of other shapes, with CR LF, around 64 bytes long and longer than a
// piece, hex dumps, anchor lines and empty lines.
std::string MixOfLineKinds(size_t size, unsigned seed);
