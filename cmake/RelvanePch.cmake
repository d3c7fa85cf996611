# Qt's headers are most of what a file of the window's libraries costs to
# compile: precompiled once per target, the window library builds in about
# half the time. The Qt libraries and the test programs of several
# files use it; a test program that is mostly a few large files of its own
# (the window and tray tests, push-to-talk) gained nothing and does without;
# a program of one or two files would spend more on making the
# precompiled header than it saves.
option(RLV_PRECOMPILE_QT "Precompile the common Qt headers of the larger targets" ON)

set(RLV_PCH_CORE <QObject> <QString> <QStringList> <QList> <QHash> <QVariant> <QTimer>
  <QCoreApplication>)
set(RLV_PCH_WIDGETS <QWidget> <QLabel> <QPushButton> <QToolButton> <QHBoxLayout> <QVBoxLayout>
  <QAction> <QMenu> <QPainter> <QApplication>)

# rlv_precompile_qt(target [WIDGETS] [TEST]): Qt Core's common headers, with
# WIDGETS those of Qt Widgets, with TEST GoogleTest's.
function(rlv_precompile_qt target)
  if(NOT RLV_PRECOMPILE_QT)
    return()
  endif()
  set(headers ${RLV_PCH_CORE})
  if("WIDGETS" IN_LIST ARGN)
    list(APPEND headers ${RLV_PCH_WIDGETS})
  endif()
  if("TEST" IN_LIST ARGN)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
