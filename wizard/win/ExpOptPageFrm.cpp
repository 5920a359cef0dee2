// The expand options page: an existing disk image and the megabytes to add.
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

static const char imageFilter[] = "HDD-image files|*.hdd|All files|*.*";

// Returns the size in MiB, -1 when the name is no regular file or cannot be opened or measured,
// and -2 for a compressed image. 0 is a valid result for a very small file.
long long expandFileMB(const std::string &name)
{
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return -1;
  FILE *f = fopen(name.c_str(), "rb");
  if (f == nullptr) return -1;
  unsigned char head[16];
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  // A file shorter than 16 bytes fills only part of head, so the count actually read goes along.
  if (compressedImageHead(head, n)) return -2;
  unsigned long long size = std::filesystem::file_size(name, ec);
  if (ec) return -1;
  const unsigned long long MiB = 1048576ULL;
  unsigned long long mb = size / MiB, rest = size % MiB;
  // Rounds to the nearest MiB, and an exact half to the even number: 2.5 MiB gives 2, 3.5 MiB
  // gives 4. A file of exactly half a MiB therefore gives 0.
  if (rest > MiB / 2 || (rest == MiB / 2 && (mb & 1) != 0)) mb++;
  return (long long)mb;
}

static Control *addLabel(Control *frame, int id, GuiRect r, const char *key)
{
  return new Control(GK_LABEL, frame, id, r, key);
}

TExpandOptionsPage::TExpandOptionsPage(TMainForm *m) : TBasePage(m)
{
  Label1 = addLabel(frame, ID_EXP_LABEL1, {8, 8, 300, 16}, "EXPANDOPTIONSPAGE_IMAGE_FILENAME");
  filename = new Control(GK_EDIT, frame, ID_EXP_FILENAME, {8, 26, 446, 21});
  filename->readOnly = true;
  fnButton = new Control(GK_BUTTON, frame, ID_EXP_FNBUTTON, {460, 25, 25, 23}, "...");
  Label2 = addLabel(frame, ID_EXP_LABEL2, {40, 68, 200, 16}, "EXPANDOPTIONSPAGE_CURRENT_IMAGE_SIZE");
  curMB = new Control(GK_EDIT, frame, ID_EXP_CURMB, {250, 66, 90, 21});
  curMB->readOnly = true;
  Label3 = addLabel(frame, ID_EXP_LABEL3, {350, 68, 100, 16}, "EXPANDOPTIONSPAGE_MEGABYTES");
  Label4 = addLabel(frame, ID_EXP_LABEL4, {40, 100, 200, 16}, "EXPANDOPTIONSPAGE_ADD_FREESPACE");
  addMB = new Control(GK_SPIN, frame, ID_EXP_ADDMB, {250, 98, 90, 21});
  addMB->nativeUpDown = ID_EXP_ADDMB_UPDOWN;
  // Stays off until curMB holds a size other than 0; the handler below switches it.
  addMB->enabled = false;
  Label5 = addLabel(frame, ID_EXP_LABEL5, {350, 100, 100, 16}, "EXPANDOPTIONSPAGE_MEGABYTES");
  Label6 = addLabel(frame, ID_EXP_LABEL6, {40, 132, 200, 16}, "EXPANDOPTIONSPAGE_RESULT_IMAGE_SIZE");
  resMB = new Control(GK_EDIT, frame, ID_EXP_RESMB, {250, 130, 90, 21});
  resMB->readOnly = true;
  Label7 = addLabel(frame, ID_EXP_LABEL7, {350, 132, 100, 16}, "EXPANDOPTIONSPAGE_MEGABYTES");
  TranslateChildren(frame);
  filename->onChange = [this] { filenameChange(); };
  curMB->onChange = [this] {
    addMB->setEnabled(atoi(curMB->caption.c_str()) != 0);
    sizesChange();
  };
  addMB->onChange = [this] { sizesChange(); };
  fnButton->onClick = [this] {
    std::string name = filename->caption;
    if (guiFileDialog(main->form, false, imageFilter, "hdd", name)) filename->setText(name);
  };
  guiShowTree(frame);
}

void TExpandOptionsPage::sizesChange()
{
  // An empty size field reads as 0, which stands for no usable image: the result is blanked and
  // Next goes off. With 100 and 50 the result shows 150 and Next goes on.
  int current = atoi(curMB->caption.c_str());
  int add = addMB->position;
  if (current != 0) resMB->setText(std::to_string(current + add));
  else resMB->setText("");
  main->nextBtn->setEnabled(current != 0 && add != 0);
}

void TExpandOptionsPage::filenameChange()
{
  const std::string name = filename->caption;
  // No name means nothing to measure and no error to show. If clearing the field after a refusal
  // runs this handler again, it ends here.
  if (name.empty()) return;
  // A name the engine's command cannot carry (checked with the largest
  // size) is refused here, not by a start that fails after Go!.
  bool carried = expandProblem(name.c_str(), INT_MAX) == nullptr;
  // A name that cannot be carried is never opened. The 0 put in its place shows no size, because
  // the choice below tests carried first.
  long long mb = carried ? expandFileMB(name) : 0;
  const char *problem = !carried    ? "OPTIONSPAGE_WRONG_FILENAME"
                        : mb == -1 ? "EXPANDOPTIONSPAGE_CANT_OPEN_FILE"
                        : mb == -2 ? "EXPANDOPTIONSPAGE_COMPRESSED_IMAGE"
                                   : nullptr;
  if (problem != nullptr) {
    char *text = LangDup(problem);
    guiMessageBox(main->form, text, main->form->caption.c_str(), GUI_ICON_ERROR);
    free(text);
    // Both sizes go, so Go! cannot expand the file chosen before.
    filename->setText("");
    curMB->setText("");
    return;
  }
  // A file that rounds to 0 MB brings no message, but its size field stays empty, which keeps Next
  // off through sizesChange.
  curMB->setText(mb > 0 ? std::to_string(mb) : std::string());
}

void TExpandOptionsPage::ShowPage()
{
  // Next starts disabled; sizesChange enables it once both the current size and the addition are
  // other than 0.
  header(2, "EXPANDOPTIONSPAGE_TITLE", "EXPANDOPTIONSPAGE_DESCR", true, "BTN_GO", false);
  filename->setText(ww.filename);
  addMB->setText(std::to_string(ww.addMB));
}

void TExpandOptionsPage::NextPage()
{
  // The choices go into ww before the page changes, so that coming back from the progress page
  // shows the same name and addition again.
  ww.filename = filename->caption;
  ww.addMB = addMB->position;
  ww.resMB = atoi(resMB->caption.c_str());
  changeTo<TExpProgressPage>();
}

void TExpandOptionsPage::PrevPage()
{
  changeTo<TPage1>();
}
