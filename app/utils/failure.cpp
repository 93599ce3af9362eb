/*
 * Turns a caught exception into Chinese text for the user. describeFailure() finds the exception's
 * kind through its dynamic type, takes the text of that kind and adds what() in brackets.
 */
#include "utils/failure.h"

#include "bean/object_reader.h"
#include "utils/message_exception.h"

namespace pelora {

QString failureText(FailureKind kind, int status) {
    switch (kind) {
    case FailureKind::Refused:
        return QStringLiteral("连接被拒绝");
    case FailureKind::TimedOut:
        return QStringLiteral("连接超时");
    case FailureKind::NameNotFound:
        return QStringLiteral("找不到服务器");
    case FailureKind::Tls:
        return QStringLiteral("安全连接失败，证书无效或不受信任");
    case FailureKind::HttpStatus:
        return QStringLiteral("服务器返回错误 %1").arg(status);
    case FailureKind::FileNotWritable:
        return QStringLiteral("无法写入文件");
    case FailureKind::InvalidData:
        return QStringLiteral("数据格式有误");
    case FailureKind::Network:
        return QStringLiteral("网络连接失败");
    case FailureKind::Other:
        // There is no default case, so compilers can warn when a new kind lacks a text; Other
        // takes the general text below.
        break;
    }
    return QStringLiteral("出现错误");
}

FailureKind failureKindOf(const std::exception& error) {
    if (const auto* kinded = dynamic_cast<const KindedFailure*>(&error))
        return kinded->kind();
    if (dynamic_cast<const RecordMappingError*>(&error))
        return FailureKind::InvalidData;
    return FailureKind::Other;
}

QString describeFailure(const std::exception& error) {
    // Checked first, so such a message gets neither a kind's text nor brackets.
    if (const auto* message = dynamic_cast<const MessageException*>(&error))
        return message->message();
    const auto* kinded = dynamic_cast<const KindedFailure*>(&error);
    // A status of 503 with detail "x" gives "服务器返回错误 503（x）"; kinds other than HttpStatus ignore
    // the status.
    const QString text = failureText(failureKindOf(error), kinded ? kinded->status() : 0);
    const QString detail = QString::fromUtf8(error.what());
    return detail.isEmpty() ? text : text + QStringLiteral("（") + detail + QStringLiteral("）");
}

} // namespace pelora
