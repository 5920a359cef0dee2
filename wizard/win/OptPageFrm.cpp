// The options page: the image file and the compatibility option, and the
// test that the image is not written onto a partition being grabbed.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include <cctype>
#include <cstring>

static const char imageFilter[] = "HDD-image files|*.hdd|All files|*.*";

static void errorBox(const char *key)
{
  // LangDup hands over a copy that is freed here once the box has closed.
  char *text = LangDup(key);
  guiMessageBox(MainForm ? MainForm->form : nullptr, text, "Error", GUI_ICON_ERROR);
  free(text);
}

TOptionsPage::TOptionsPage(TMainForm *m) : TBasePage(m)
{
  Label1 = new Control(GK_LABEL, frame, ID_OPT_LABEL1, {8, 8, 300, 16}, "OPTIONSPAGE_IMAGE_FILENAME");
  filename = new Control(GK_EDIT, frame, ID_OPT_FILENAME, {8, 26, 446, 21});
  fnButton = new Control(GK_BUTTON, frame, ID_OPT_FNBUTTON, {460, 25, 25, 23}, "...");
  compatCheck = new Control(GK_CHECK, frame, ID_OPT_COMPAT, {8, 58, 480, 17}, "OPTIONSPAGE_COMPAT_OPTION");
  compatDesc = new Control(GK_MEMO, frame, ID_OPT_COMPATDESC, {24, 80, 464, 90});
  compatDesc->readOnly = true;
  compatDesc->border = false;
  TranslateChildren(frame);
  // Set after TranslateChildren, which works on the captions that were given as keys; this one is
  // already the finished text.
  compatDesc->caption = LangText("OPTIONSPAGE_COMPAT_DESCRIPTION");
  filename->onChange = [this] {
    std::string t = filename->caption;
    // A name made of blanks alone does not enable Next.
    main->nextBtn->setEnabled(t.find_first_not_of(' ') != std::string::npos);
  };
  fnButton->onClick = [this] {
    std::string name = filename->caption;
    if (!guiFileDialog(main->form, true, imageFilter, "hdd", name)) return;
    // The dialog has asked before an existing file was chosen.
    if (grabImageExists(name.c_str())) agreed = name;
    filename->setText(name);
  };
  guiShowTree(frame);
}

void TOptionsPage::ShowPage()
{
  header(2, "OPTIONSPAGE_TITLE", "OPTIONSPAGE_DESCR", true, "BTN_NEXT", false);
  filename->setText(ww.filename);
  compatCheck->setChecked(ww.compat);
}

void TOptionsPage::NextPage()
{
  // Stored first, because both checks read ww.filename. After a refusal the main form calls
  // ShowPage again, which refills the fields from ww, so the user's input survives. The location
  // is checked before the replace question, so nobody is asked about a name that would be refused
  // anyway.
  ww.filename = filename->caption;
  ww.compat = compatCheck->checked;
  if (!checkImageLocation() || !mayReplace()) return;
  changeTo<TConfirmPage>();
}

bool TOptionsPage::mayReplace()
{
  // agreed remembers one name, compared exactly as typed: going back and forth on this page with
  // the same name asks once, while another existing name asks again.
  if (!grabImageExists(ww.filename.c_str()) || agreed == ww.filename) return true;
  std::string text = LangText("OPTIONSPAGE_REPLACE_FILE");
  size_t at = text.find("%s");
  // Only the first %s is filled in; a translation without one is shown as it stands.
  if (at != std::string::npos) text.replace(at, 2, grabImageName(ww.filename.c_str()));
  if (!guiQuestion(main->form, text.c_str(), main->form->caption.c_str())) return false;
  agreed = ww.filename;
  return true;
}

void TOptionsPage::PrevPage()
{
  changeTo<TPartList>();
}

// Accepts "-c" as well as "c:" and turns both into "C:"; anything else gives an empty string. The
// result points into the record itself, so it lives as long as p and is rewritten by the next call
// for it.
const char *driveOf(PartitionInfo *p)
{
  memset(p->driveLetter, 0, sizeof p->driveLetter);
  const char *d = p->drive;
  char letter = 0;
  // The cast matters: isalpha is undefined for negative char values, which bytes above 127 can be.
  if (strlen(d) == 2 && d[0] == '-' && isalpha((unsigned char)d[1])) letter = d[1];
  if (strlen(d) == 2 && isalpha((unsigned char)d[0]) && d[1] == ':') letter = d[0];
  if (letter != 0) {
    p->driveLetter[0] = (char)toupper((unsigned char)letter);
    p->driveLetter[1] = ':';
  }
  return p->driveLetter;
}

bool checkImageLocation()
{
  std::string full, ids;
  for (int i = 0; ww.partitions != nullptr && i < ww.partitions->size(); i++) {
    PartitionInfo *p = ww.partitions->get(i);
    if ((int)p->pd == ww.disk && p->selected) ids += std::string(p->id) + " ";
  }
  // Names the engine's command language cannot carry, names too long for
  // the system or for the engine's command, are refused before anything runs.
  if (grabProblem(ids.c_str(), ww.filename.c_str(), !ww.compat) != nullptr ||
      !guiFullPath(ww.filename, FILENAME_MAX_CHARS, full)) {
    errorBox("OPTIONSPAGE_WRONG_FILENAME");
    return false;
  }
  std::string drive;
  // The drive comes from the full path, not from the name as typed. A path without a drive letter,
  // such as a network share, leaves drive empty, and then no partition can match.
  if (full.size() >= 2 && isalpha((unsigned char)full[0]) && full[1] == ':') drive = full.substr(0, 2);
  for (int i = 0; ww.partitions != nullptr && i < ww.partitions->size(); i++) {
    PartitionInfo *p = ww.partitions->get(i);
    if ((int)p->pd != ww.disk || !p->selected) continue;
    const char *d = driveOf(p);
    // driveOf has already made its letter upper case, so only the image's letter is converted:
    // "d:\a.hdd" collides with a chosen partition whose drive is "-d". Partitions without a letter
    // are passed over.
    if (d[0] != 0 && drive.size() == 2 && toupper((unsigned char)drive[0]) == d[0]) {
      errorBox("OPTIONSPAGE_WRONG_PARTITION");
      return false;
    }
  }
  return true;
}
