#include "splice/seam_plan.h"

#include <algorithm>

#include "records/event_line.h"

SeamPlan SeamPlan::forRecord(const FileRecord& record, bool earliest,
                             bool latest) {
  const EventSpan& cut = record.savePoints.at(record.linkIndex);
  return SeamPlan(!earliest && isRestoreStep(record.start.code),
                  record.start.firstLine, record.start.lastLine, !latest,
                  cut.firstLine, cut.lastLine);
}

SeamPlan::SeamPlan(bool trim, int64_t restoreFirst, int64_t restoreLast,
                   bool cut, int64_t saveFirst, int64_t cutLast)
    : trim_(trim),
      restoreFirst_(restoreFirst),
      restoreLast_(restoreLast),
      cut_(cut),
      saveFirst_(saveFirst),
      cutLast_(cutLast) {}

SeamPlan::Line SeamPlan::lineAt(int64_t k) const {
  if (cut_ && k > cutLast_) {
    return Line::kCutReached;
  }
  // The restore region comes first where the two overlap.
  if (trim_ && k >= restoreFirst_ && k <= restoreLast_) {
    return k == restoreLast_ ? Line::kLastRestore : Line::kRestore;
  }
  if (cut_ && k >= saveFirst_) {
    return Line::kSave;
  }
  return Line::kPlain;
}

int64_t SeamPlan::plainThrough(int64_t k) const {
  int64_t through = kAllPlain;
  if (trim_ && k <= restoreLast_) {
    through = std::min(through, restoreFirst_ - 1);
  }
  if (cut_) {
    through = std::min(through, saveFirst_ - 1);
  }
  return through;
}
