#include "line_kinds.h"

#include <iterator>
#include <random>

namespace {

using std::string_literals::operator""s;

// Lines that the whole-line paths read differently from a piece, each with
// the blank and relative time it may begin with; what each gets is the
// reference's business, and that every path reads them alike the tests'.
const std::string kLineKinds[] = {
    " 1:23.456 the second's first line\n",
    " 1:23.457 the same second\n",
    " 1:23.999 its last millisecond\n",
    " 1:23.4567 four digits of milliseconds\n",
    " 1:23.45 two digits\n",
    " 1:23.45\n",
    " 1:23.458\0after a NUL byte\n"s,
    " 1:23.4\0\0\n"s,
    " 1:23.459\r\n",
    " 1:23.460\n",
    " 1:23.461",  // the next kind goes on the same line
    "  1:23.462 two blanks\n",
    " +1:23.463 a sign\n",
    " 1:-5.123 a negative second\n",
    " 1:24.000 the next second\n",
    " 1:22.999 the second before\n",
    " 12:00.000 two digits of minutes\n",
    " 123:00.999 three\n",
    " 123:00.998 three, going back\n",
    " 1234:00.001 four\n",
    " 0:00.000\n",
    " 65535:65535.999 the largest fields\n",
    "\t1:23.456 a tab\n",
    "1:23.456 no blank\n",
    " \n",
    "\n",
    "\r\n",
    " x\r\n",
    " 1:23.464 a lone CR\r and more\n",
    "    0010: de ad be ef\n",
    "Host trace dump timestamp is 7/22 19:16:16.500\n",
    // Around the 64 bytes a line's first look takes: its LF at 62, 63, 64
    // and 65, with and without a CR, timed and not.
    " 1:23.465" + std::string(53, 'f') + "\n",
    " 1:23.466" + std::string(54, 'g') + "\n",
    " 1:23.467" + std::string(55, 'h') + "\n",
    " 1:23.468" + std::string(53, 'i') + "\r\n",
    " 1:23.469" + std::string(54, 'j') + "\r\n",
    " 1:23.470" + std::string(56, 'k') + "\n",
    std::string(64, 'l') + "\n",
    "    0010: de ad be ef 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 00 11 22\n",
    " 2:00.000" + std::string(2036, 'a') + "\n",  // 2,045 characters and a LF
    " 2:00.001" + std::string(2037, 'b') + "\n",  // cut after 2,046
    " 2:00.002" + std::string(2036, 'c') + "\r\n",
    " 2:00.003" + std::string(2037, 'd') + "\r\n",
    " 2:00.004" + std::string(5000, 'e') + " 2:00.005 inside\n",
};

}  // namespace

std::string MixOfLineKinds(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string trace;
  while (trace.size() < size) {
    // Short lines nine times in ten, as in a real trace.
    const size_t kind = random() % 10 == 0 ? random() % std::size(kLineKinds)
                                           : random() % (std::size(kLineKinds) - 5);
    trace += kLineKinds[kind];
  }
  return trace;
}
