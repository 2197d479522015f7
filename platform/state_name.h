#pragma once

#include <QString>
#include <cstdint>

namespace quillet {

// The name a row state is shown with: "未処理", "送信済", "無効", and "エラー" for 2 and
// every value outside 0 to 3. The merge list, the state-change dialog and the delivery
// report all use it.
QString GetStateName(int32_t state);

}  // namespace quillet
