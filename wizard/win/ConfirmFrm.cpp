// The confirmation page: what the grab will do.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include <cstdio>

enum { CONFIRM_TEXT = 16384 };

// The fallback when the translated template is refused. Its one %d and four %s must stay in step
// with what fillTemplate accepts.
static const char builtinTemplate[] =
    "Selected HDD: %d, %s MB\n\nSelected partitions: \n%s\nImage filename: %s\nCreate compatibility partitions: %s";

// Fills tmpl with the disk number and four texts, in that order; false when
// the template holds any other conversion or another number of them.
static bool fillTemplate(const char *tmpl, int disk, const char *const texts[4], std::string &out)
{
  // A refused template leaves partial text behind, so the second attempt with the built-in one has
  // to start empty.
  out.clear();
  int n = 0;
  for (const char *p = tmpl; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Steps onto the conversion letter. After a lone % at the end this is the terminating zero,
    // which no branch accepts, so the return comes before p could run past the string.
    p++;
    if (*p == '%') {
      out += '%';
      continue;
    }
    // n counts the conversions so far: number 0 must be the disk, 1 to 4 take texts[0] to
    // texts[3]. "%s %d" fails at once, a sixth conversion fails at n == 5, and widths such as
    // "%5d" are refused.
    if (n == 0 && (*p == 'd' || *p == 'i' || *p == 'u')) {
      out += std::to_string(disk);
    } else if (n >= 1 && n <= 4 && *p == 's') {
      out += texts[n - 1];
    } else {
      return false;
    }
    n++;
  }
  return n == 5;
}

std::string confirmText(const char *tmpl)
{
  const char *diskSize = "";
  for (int i = 0; ww.disks != nullptr && i < ww.disks->size(); i++) {
    if ((int)ww.disks->get(i)->pd == ww.disk) diskSize = ww.disks->get(i)->size;
  }
  std::string list;
  for (int i = 0; ww.partitions != nullptr && i < ww.partitions->size(); i++) {
    PartitionInfo *p = ww.partitions->get(i);
    if ((int)p->pd == ww.disk && p->selected) list += std::string(p->id) + ", " + p->size + " MB\r\n";
  }
  std::string yesNo = LangText(ww.compat ? "MSG_YES" : "MSG_NO");
  // These pointers borrow from list, yesNo and ww, which must stay unchanged until the template is
  // filled.
  const char *texts[4] = {diskSize, list.c_str(), ww.filename.c_str(), yesNo.c_str()};
  std::string out;
  if (!fillTemplate(tmpl, ww.disk, texts, out)) fillTemplate(builtinTemplate, ww.disk, texts, out);
  if (out.size() > CONFIRM_TEXT - 1) out.resize(CONFIRM_TEXT - 1);
  return out;
}

TConfirmPage::TConfirmPage(TMainForm *m) : TBasePage(m)
{
  ConfirmMemo = new Control(GK_MEMO, frame, ID_CONFIRMMEMO, {0, 0, frame->r.w, frame->r.h});
  ConfirmMemo->readOnly = true;
  ConfirmMemo->border = false;
  guiShowTree(frame);
}

void TConfirmPage::ShowPage()
{
  header(3, "CONFIRMIC_TITLE", "CONFIRMIC_DESCR", true, "BTN_GO", true);
  ConfirmMemo->setText(confirmText(LangText("CONFIRMIC_TEMPLATE").c_str()));
}

void TConfirmPage::NextPage()
{
  changeTo<TProgressPage>();
}

void TConfirmPage::PrevPage()
{
  changeTo<TOptionsPage>();
}
