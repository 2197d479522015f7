#pragma once

#include <QCoreApplication>
#include <QString>

namespace quillet {

// The translation of texts shown by code outside a QObject, which has no tr() of its own.
// Each file names its context once:
//
//     constexpr TrContext Tr{"ImportOdbc"};
//     ShowMessage(Tr("..."), MsgButtons::Ok);
struct TrContext {
    const char* context;
    QString operator()(const char* text) const {
        return QCoreApplication::translate(context, text);
    }
};

}  // namespace quillet
