// The command parser on any command text, in both option modes: every
// reader of the parsed command stays inside its element and its buffers.
#include "tests/fuzz/fuzz.h"
#include "support/qxparse.h"
#include <cstring>
#include <string>

namespace {

const u32 classes[] = {0, QXA_CLASS_OPTION, QXA_CLASS_UNIT_S, QXA_CLASS_UNIT, QXA_CLASS_SN,
                       QXA_CLASS_SIZE, QXA_CLASS_TYPE};

void readAll(QXA_HANDLE h)
{
  char buf[QXA_COMMENT + 16];
  u32 argc = QxaGetArgc(h);
  FUZZ_CHECK(argc <= QXA_MAXARGS);
  for (u32 i = 0; i <= argc; i++) {
    const char *a = QxaGetArgv(h, i);
    FUZZ_CHECK(a != nullptr);
    for (u32 cls : classes) {
      u8 unit = 0;
      QxaParseNumber(a, cls, &unit);
    }
    QxaParseBool(a);
  }
  for (u32 c = QXA_FIRSTOPT; c <= QXA_LASTOPT; c++) {
    QxaOptionYes(h, c);
    QxaOptionNum(h, c, "fuzz", 7);
    QxaOptionStr(h, c, "fuzz", "def");
    for (u32 size : {1u, 9u, (u32)sizeof buf}) {
      buf[0] = 0;
      QxaOptionAsString(h, c, size, buf);
      FUZZ_CHECK(strlen(buf) < size);
    }
  }
  for (u32 size : {1u, 5u, (u32)sizeof buf}) {
    for (u32 end : {0u, 1u, 0xFFFFu}) {
      FUZZ_CHECK(QxaGetArgString(h, 0, end, size, buf) == buf);
      FUZZ_CHECK(strlen(buf) < size);
    }
  }
  QxaGetComment(h, buf);
  QxaMutualX(h, 0, "abcdef", "with -x", buf);
  QxaOutputVerbosity('v');
  QxaErrorStrategy('E', true);
  QxaShowParsedCommand(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = FuzzQuietEngine();
  (void)quiet;
  if (size > 4096) return 0;
  std::string text((const char *)data, size);     // cut at the first NUL, as a C caller would
  for (bool anywhere : {true, false}) {
    QXA_ELEMENT *e = nullptr;
    if (QxaParseCommandString(text.c_str(), anywhere, &e) == 0) {
      readAll(QXA_CUR);
      // a second command on top, then the first one below it
      if (QxaParseCommandString("next -a:1 word", anywhere, nullptr) == 0) readAll(QXA_PRV);
      (void)QxaReParseCommand(text.c_str());   // the same text parsed again: read whatever it gave
      readAll(QXA_CUR);
    }
    QxaDropParsedCommand(true);
  }
  return 0;
}
