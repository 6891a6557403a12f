#pragma once

#include <QLoggingCategory>

// One category per component, named "org.quenrow.Quenrow.<Component>":
//     QUENROW_LOGGING_CATEGORY(lcMeetingStore, "MeetingStore")   // in the .cpp
#define QUENROW_LOGGING_CATEGORY(variable, component) \
    Q_LOGGING_CATEGORY(variable, "org.quenrow.Quenrow." component, QtDebugMsg)

#define QUENROW_DECLARE_LOGGING_CATEGORY(variable) Q_DECLARE_LOGGING_CATEGORY(variable)
