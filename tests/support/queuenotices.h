#ifndef QUEUENOTICES_H
#define QUEUENOTICES_H

#include <QString>

// What the download queue tells the user, as the tests expect to read it.
namespace QueueNotices {

inline const QString installText
    = "Download completed. Please close Korvane Reader when you complete your job, and click \"Install\".";
inline const QString downloadFailedText
    = "The update could not be downloaded. Please check your network connection.";
inline const QString notVerifiedText = "The downloaded update could not be verified and is not installed.";
inline const QString cannotSaveText = "Could not save the download. The update is skipped.";
inline const QString noStorageText = "Could not create a folder for the downloads. The update is skipped.";
inline const QString damagedText = "The downloaded update is damaged and cannot be installed.";
inline const QString noUnpackText = "Could not prepare the installation of the update. The update is skipped.";
inline const QString addressText = "The address of the update cannot be used. The update is skipped.";
inline const QString connectionText = "Could not connect to the server. Please check your network connection.";
inline const QString notStartedText
    = "The installer of the update could not be started. The update is not installed.";

// The notice at the end of the queue for the failures of one kind that were
// not shown one by one.
inline QString summaryText(const QString& firstNotice, int further)
{
    return firstNotice + "\nFurther updates that failed the same way: " + QString::number(further);
}

} // namespace QueueNotices

#endif
