// A row of the separated partition list ("part -s -w-") as the wizards read
// it: each field at its column, the size right-aligned in 8 from column 210.
#pragma once
#include <cstdio>
#include <string>

struct ListRow {
  const char *id;
  int pd;
  const char *drive, *type, *hexid, *descr, *format, *label, *size;

  std::string Text() const
  {
    std::string l(210, ' ');
    auto put = [&](size_t pos, const std::string &v) { l.replace(pos, v.size(), v); };
    put(0, id);
    char d[3];
    snprintf(d, sizeof d, "%2d", pd);
    put(3, d);
    put(22, drive);
    put(25, type);
    put(30, hexid);
    put(33, descr);
    put(57, format);
    put(75, label);
    char s[16];
    snprintf(s, sizeof s, "%8s", size);
    return l + s + "\n";
  }
};
