#include "document/quillet_doc.h"
#include "import/load_command.h"

namespace quillet {

void ImportTabText(CQuilletDoc&) {}

}  // namespace quillet
