// The preview zone, its selection rectangle and the crop dialog, driven by
// mouse events as a user's hand would.
#include "addfunctiondialog.h"
#include "bgwidget.h"
#include "painting_widget.h"

#include <QtTest>
#include <QtWidgets>

namespace
{

// Sends one left-button or move event straight to the widget. Delivery is synchronous, so the
// result can be checked on the next line. As Qt expects, a move names no button of its own and
// reports a pressed one only through held; a release leaves held empty because the button is
// already up.
void mouse(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButtons held = Qt::NoButton)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Hover onto a point, press there, drag through the points, release at the last.
void drag(PaintingWidget *w, QPoint from, const QVector<QPoint> &through, bool release = true)
{
    // The hover comes before the press, as with a real pointer, so the widget has already seen the
    // position when the button goes down.
    mouse(w, QEvent::MouseMove, from);
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (const QPoint &p : through)
        mouse(w, QEvent::MouseMove, p, Qt::LeftButton);
    // Without any points the release happens where the press was, because last() must not be
    // called on an empty vector.
    if (release)
        mouse(w, QEvent::MouseButtonRelease, through.isEmpty() ? from : through.last());
}

// The four sides of a QRect as inclusive pixel positions: left 15 and right 255 make a width of
// 241. Unlike a size, they keep a rectangle readable when an edge has been dragged past its
// opposite one.
struct Edges {
    int left, top, right, bottom;
};
Edges edges(const QRect &r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}
bool operator==(const Edges &a, const Edges &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// QCOMPARE finds this overload through the namespace of Edges and prints its text when a
// comparison fails. It also frees the returned string, so that must be newly allocated, as
// QTest::toString() does.
char *toString(const Edges &e)
{
    return QTest::toString(
        QStringLiteral("edges %1,%2,%3,%4").arg(e.left).arg(e.top).arg(e.right).arg(e.bottom));
}

// A zone as the main page shows it, after a preview: picture and selection.
struct Zone {
    Zone()
    {
        zone.resize(271, 390);
        zone.show();
        // The selection starts hidden, as newSelectionAndGrips() checks, and has to be shown
        // before a test can drag it.
        zone.paintingWidget->show();
        QVERIFY(QTest::qWaitForWindowExposed(&zone));
    }
    BgWidget zone;
    PaintingWidget *w() { return zone.paintingWidget; }
};

} // namespace

// Lets Edges be stored in a QVariant, which the test data tables need. The macro has to stand
// outside every namespace.
Q_DECLARE_METATYPE(Edges)

class TestPreviewZone : public QObject
{
    Q_OBJECT
private slots:
    void newSelectionAndGrips();
    void gripsFollowEveryEdit();
    void hoverChoosesCursor_data();
    void hoverChoosesCursor();
    void dragging_data();
    void dragging();
    void tooSmallSnapsAndEndsTheDrag();
    void resizeOutsideFreezes();
    void pressInsideOnGripResizes();
    void sizeLabel();
    void paintingComesToRest_data();
    void paintingComesToRest();
    void doubleClickAsksForPreview();
    void initUIdataResets();
    void cropDialogSave();
    void cropDialogCancelAndClose_data();
    void cropDialogCancelAndClose();
};

void TestPreviewZone::newSelectionAndGrips()
{
    BgWidget zone;
    const PaintingWidget *w = zone.paintingWidget;
    QCOMPARE(w->geometry(), QRect(0, 0, 268, 371));
    // isHidden() asks for the widget's own state. isVisible() would prove nothing here, since the
    // zone itself has not been shown.
    QVERIFY(w->isHidden());
    QCOMPARE(edges(w->selection.rect), (Edges{15, 15, 255, 335}));
    QCOMPARE(w->selection.gripSize, QSize(7, 7));
    // The order is top-left, top-right, bottom-left, bottom-right, then top, bottom, left and
    // right edge. Each grip starts 3 pixels before its edge, 15 - 3 = 12. Along the edge, the last
    // four start at its middle: (15 + 255) / 2 = 135 and (15 + 335) / 2 = 175.
    const QPoint expected[8] = {{12, 12},  {252, 12},  {12, 332}, {252, 332},
                                {135, 12}, {135, 332}, {12, 175}, {252, 175}};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(w->selection.grips[i].topLeft(), expected[i]);
        QCOMPARE(w->selection.grips[i].size(), QSize(7, 7));
    }
    QCOMPARE(zone.sizeLabel->geometry(), QRect(172, 370, 88, 18));
    QCOMPARE(zone.sizeLabel->text(), QString());
    QCOMPARE(zone.previewLabel->geometry(), QRect(5, 370, 80, 18));
    QCOMPARE(zone.previewLabel->text(), QStringLiteral("preview"));
    QVERIFY(zone.placeholderShown);
    QVERIFY(zone.bgImage.isNull());
    QVERIFY(zone.hasMouseTracking());
    QVERIFY(w->hasMouseTracking());

    // A default selection knows its grip size, but its grips stay null.
    const RectWithBorder empty;
    QVERIFY(empty.rect.isNull());
    QCOMPARE(empty.gripSize, QSize(7, 7));
    QVERIFY(empty.grips[4].isNull());
}

void TestPreviewZone::gripsFollowEveryEdit()
{
    RectWithBorder r(QPoint(20, 30), QPoint(120, 90));
    r.setTopLeft(QPoint(10, 11));
    r.setRight(61);
    r.setBottom(-8); // dragged past the top: the centre truncates toward zero
    // The rectangle may be inverted, and the grips still follow the same rule. The corner grip is
    // at 61 - 3 = 58 and -8 - 3 = -11; the middles are (10 + 61) / 2 = 35 and (11 - 8) / 2 = 1.
    QCOMPARE(edges(r.rect), (Edges{10, 11, 61, -8}));
    QCOMPARE(r.grips[3].topLeft(), QPoint(58, -11));
    QCOMPARE(r.grips[4].topLeft(), QPoint(35, 8));
    QCOMPARE(r.grips[6].topLeft(), QPoint(7, 1));
    // Moving keeps the distances between the edges, even a negative one: 100 + 51 = 151 and 200 -
    // 19 = 181.
    r.moveTo(100, 200);
    QCOMPARE(edges(r.rect), (Edges{100, 200, 151, 181}));
    QCOMPARE(r.grips[0].topLeft(), QPoint(97, 197));
    // A direct write leaves the grips until setCorner().
    r.rect.setLeft(0);
    QCOMPARE(r.grips[0].topLeft(), QPoint(97, 197));
    // Whoever writes to rect directly has to call this afterwards, or the grips stay at the old
    // place. cropDialogSave() does the same.
    r.setCorner();
    QCOMPARE(r.grips[0].topLeft(), QPoint(-3, 197));
    QCOMPARE(r.grips[0].size(), QSize(7, 7));
}

void TestPreviewZone::hoverChoosesCursor_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("shape");
    QTest::addColumn<Edges>("afterDrag"); // dragging that grip by (+10, +10)
    // A corner grip changes two edges and leaves the opposite corner alone.
    QTest::newRow("top-left") << QPoint(15, 15) << int(Qt::SizeFDiagCursor)
                              << Edges{25, 25, 255, 335};
    QTest::newRow("top-right") << QPoint(255, 15) << int(Qt::SizeBDiagCursor)
                               << Edges{15, 25, 265, 335};
    QTest::newRow("bottom-left") << QPoint(15, 335) << int(Qt::SizeBDiagCursor)
                                 << Edges{25, 15, 255, 345};
    QTest::newRow("bottom-right") << QPoint(255, 335) << int(Qt::SizeFDiagCursor)
                                  << Edges{15, 15, 265, 345};
    // An edge grip moves one edge only, and the edge lands on the pointer itself. Pressed at y 14
    // and dragged by 10, the top edge ends at 24, not at 15 + 10 = 25.
    QTest::newRow("top edge") << QPoint(137, 14) << int(Qt::SizeVerCursor)
                              << Edges{15, 24, 255, 335};
    QTest::newRow("bottom edge") << QPoint(137, 334) << int(Qt::SizeVerCursor)
                                 << Edges{15, 15, 255, 344};
    QTest::newRow("left edge") << QPoint(14, 177) << int(Qt::SizeHorCursor)
                               << Edges{24, 15, 255, 335};
    QTest::newRow("right edge") << QPoint(254, 177) << int(Qt::SizeHorCursor)
                                << Edges{15, 15, 264, 335};
}

void TestPreviewZone::hoverChoosesCursor()
{
    QFETCH(QPoint, pos);
    QFETCH(int, shape);
    QFETCH(Edges, afterDrag);
    Zone z;
    PaintingWidget *w = z.w();
    mouse(w, QEvent::MouseMove, pos);
    QCOMPARE(int(w->cursor().shape()), shape);
    // The points in between do not add up: only the last pointer position, 10 pixels from the
    // press, decides the result.
    drag(w, pos, {pos + QPoint(5, 5), pos + QPoint(10, 10)});
    QCOMPARE(edges(w->selection.rect), afterDrag);
    // Off every grip the arrow is back.
    mouse(w, QEvent::MouseMove, QPoint(100, 100));
    QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
}

void TestPreviewZone::dragging_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QVector<QPoint>>("through");
    QTest::addColumn<Edges>("after");
    // The last point is (+5, -5) from the press, and all four edges shift by that amount: 15 + 5 =
    // 20, 15 - 5 = 10, 255 + 5 = 260, 335 - 5 = 330.
    QTest::newRow("move inside") << QPoint(100, 100) << QVector<QPoint>{{102, 98}, {105, 95}}
                                 << Edges{20, 10, 260, 330};
    // A move past the limit keeps the size and pushes the rectangle back: with the right edge at
    // 266, the left one is 266 - 240 = 26.
    QTest::newRow("move far right stops at 266")
        << QPoint(100, 100) << QVector<QPoint>{{400, 100}} << Edges{26, 15, 266, 335};
    // Likewise downwards: 369 - 320 = 49 for the top edge.
    QTest::newRow("move far down stops at 369")
        << QPoint(100, 100) << QVector<QPoint>{{100, 600}} << Edges{15, 49, 255, 369};
    QTest::newRow("move up-left stops at 0, 0")
        << QPoint(100, 100) << QVector<QPoint>{{-50, -80}} << Edges{0, 0, 240, 320};
}

void TestPreviewZone::dragging()
{
    QFETCH(QPoint, from);
    QFETCH(QVector<QPoint>, through);
    QFETCH(Edges, after);
    Zone z;
    drag(z.w(), from, through);
    QCOMPARE(edges(z.w()->selection.rect), after);
    // Released: further moves only hover.
    mouse(z.w(), QEvent::MouseMove, QPoint(5, 5));
    QCOMPARE(edges(z.w()->selection.rect), after);
}

void TestPreviewZone::tooSmallSnapsAndEndsTheDrag()
{
    {
        Zone z;
        PaintingWidget *w = z.w();
        // Right edge dragged to left + 5, button still held.
        drag(w, QPoint(254, 177), {QPoint(20, 177)}, false);
        // repaint() paints at once instead of waiting for the event loop, so the snapped size can
        // be checked right after it.
        w->repaint();
        // The drag asked for a right edge at 20, a width of 6. It snaps to 31, which is 17 pixels:
        // 31 - 15 + 1.
        QCOMPARE(edges(w->selection.rect), (Edges{15, 15, 31, 335}));
        QCOMPARE(w->selection.grips[7].topLeft(), QPoint(28, 175));
        // The drag has ended although the button is held.
        mouse(w, QEvent::MouseMove, QPoint(200, 177), Qt::LeftButton);
        // The move to 200 would have widened the selection again if the snap had not ended the
        // drag.
        QCOMPARE(w->selection.rect.right(), 31);
    }
    {
        Zone z;
        PaintingWidget *w = z.w();
        // Bottom-right corner across the top-left one.
        drag(w, QPoint(255, 335), {QPoint(150, 150), QPoint(5, 5)});
        w->repaint();
        // A right edge left of the left one counts as too small as well and gives the same 17
        // pixels.
        QCOMPARE(w->selection.rect.width(), 17);
        // The height is checked only after this second paint; the first one is held to the width
        // alone.
        w->repaint();
        QCOMPARE(edges(w->selection.rect), (Edges{15, 15, 31, 31}));
    }
}

void TestPreviewZone::resizeOutsideFreezes()
{
    Zone z;
    PaintingWidget *w = z.w();
    // The point (200, 300) is accepted. The next two leave the 268x371 widget, one to the right
    // and one below, and each is ignored as a whole. Moving the selection, by contrast, stops at
    // the limits.
    drag(w, QPoint(255, 335), {QPoint(200, 300), QPoint(300, 300), QPoint(200, 400)}, false);
    QCOMPARE(edges(w->selection.rect), (Edges{15, 15, 200, 300}));
    // Points outside do not end the drag: with the button still held, the next point inside takes
    // effect.
    mouse(w, QEvent::MouseMove, QPoint(220, 310), Qt::LeftButton);
    QCOMPARE(edges(w->selection.rect), (Edges{15, 15, 220, 310}));
}

void TestPreviewZone::pressInsideOnGripResizes()
{
    Zone z;
    PaintingWidget *w = z.w();
    // (17, 17) is inside the rectangle and on the top-left grip.
    drag(w, QPoint(17, 17), {QPoint(40, 50)});
    // Only the top-left corner follows the pointer. Had the press counted as a move, the right and
    // bottom edges would have shifted too.
    QCOMPARE(edges(w->selection.rect), (Edges{40, 50, 255, 335}));
}

void TestPreviewZone::sizeLabel()
{
    Zone z;
    // Both scales turn pixels into the numbers on the label, and the fraction is cut off: 241 * 54
    // / 67 is about 194.2 and gives 194, while 321 * 297 / 371 is about 256.97 and still gives
    // 256.
    z.zone.mmPerPixelX = 54.0 / 67.0;
    z.zone.mmPerPixelY = 297.0 / 371.0;
    // The label's text is brought up to date by painting, so a changed scale or a hidden selection
    // shows only after a repaint.
    z.zone.repaint();
    // 241 x 321 pixels of the zone.
    QCOMPARE(z.zone.sizeLabel->text(), QStringLiteral("194x256"));
    z.w()->hide();
    z.zone.repaint();
    QCOMPARE(z.zone.sizeLabel->text(), QString());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        // Returning false passes the event on. Returning true would swallow it, and the zone would
        // not be painted at all.
        return false;
    }
};

void TestPreviewZone::paintingComesToRest_data()
{
    QTest::addColumn<bool>("selectionShown");
    QTest::newRow("placeholder, selection hidden") << false;
    QTest::newRow("preview, selection shown") << true;
}

void TestPreviewZone::paintingComesToRest()
{
    // A paint must not schedule another one: a zone left alone is painted
    // again only when something changes, or the idle window keeps a core busy.
    QFETCH(bool, selectionShown);
    Zone z;
    z.zone.mmPerPixelX = 54.0 / 67.0;
    z.zone.mmPerPixelY = 297.0 / 371.0;
    // The fixture shows the selection, so the placeholder case has to hide it again.
    z.w()->setVisible(selectionShown);
    z.zone.repaint();
    // What the first paint changed (the size label's text) is painted once.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();

    // Counting starts only after the rounds above have used up the repaint caused by the new label
    // text, which is allowed.
    PaintCounter counter;
    z.zone.installEventFilter(&counter);
    // A paint that schedules the next one would keep going round after round and show up in the
    // count.
    for (int round = 0; round < 50; ++round)
        QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    // A real change is still painted.
    z.zone.update();
    // This also proves that the counter sees paints at all; without it, the zero above could come
    // from a filter that never fires.
    QTRY_VERIFY(counter.paints > 0);
}

void TestPreviewZone::doubleClickAsksForPreview()
{
    // Built without the Zone helper, because that shows the selection, and here it has to start
    // hidden.
    BgWidget zone;
    zone.resize(271, 390);
    zone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&zone));
    QSignalSpy spy(&zone, &BgWidget::scanPreview);

    QImage placeholder(267, 366, QImage::Format_RGB32);
    placeholder.fill(Qt::white);
    // Setting a picture clears the placeholder mark, which is why it is set by hand below.
    zone.setBgImg(placeholder);
    QVERIFY(!zone.placeholderShown);
    zone.placeholderShown = true; // as the main window marks its placeholder
    QTest::mouseDClick(&zone, Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(zone.sizeLabel->text(), QStringLiteral("210x279"));

    // A scanned preview is shown: nothing happens.
    zone.paintingWidget->show();
    zone.setBgImg(placeholder);
    // Emptied so that a double click handled by mistake would leave its text behind.
    zone.sizeLabel->clear();
    QTest::mouseDClick(&zone, Qt::LeftButton, {}, QPoint(266, 380));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(zone.sizeLabel->text(), QString());

    // An empty picture counts as none.
    zone.setBgImg(QImage());
    // The request goes out again although the selection is still shown, so a missing picture is
    // enough.
    QTest::mouseDClick(&zone, Qt::LeftButton, {}, QPoint(266, 380));
    QCOMPARE(spy.count(), 2);
}

void TestPreviewZone::initUIdataResets()
{
    Zone z;
    // Everything is changed before the reset. This drag of 40 pixels runs into both limits and
    // leaves the selection at 26, 49, 266, 369, clearly away from its defaults.
    drag(z.w(), QPoint(100, 100), {QPoint(140, 140)});
    z.zone.setBgImg(QImage(10, 10, QImage::Format_RGB32));
    z.zone.sizeLabel->setText(QStringLiteral("1x1"));
    z.zone.initUIdata();
    QVERIFY(z.w()->isHidden());
    QVERIFY(z.zone.bgImage.isNull());
    QVERIFY(z.zone.placeholderShown);
    QCOMPARE(z.zone.sizeLabel->text(), QString());
    QCOMPARE(edges(z.w()->selection.rect), (Edges{15, 15, 255, 335}));
    // The grips must be reset along with the rectangle, or hovering would find them at the dragged
    // position.
    QCOMPARE(z.w()->selection.grips[4].topLeft(), QPoint(135, 12));
}

void TestPreviewZone::cropDialogSave()
{
    // These live outside the inner block, so the checks after it also cover whatever the dialog
    // sends while it is destroyed.
    QRect saved;
    int savedCount = 0;
    int closedCount = 0;
    {
        AddFunctionDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("AddFunctionDialog"));
        QCOMPARE(dialog.minimumSize(), QSize(281, 421));
        QCOMPARE(dialog.maximumSize(), QSize(281, 421));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(dialog.bgWidget->geometry(), QRect(5, 0, 271, 390));
        QVERIFY(dialog.bgWidget->previewLabel->isHidden());
        // In the dialog the size label takes the left end of the bottom row, where the hidden
        // preview label sits.
        QCOMPARE(dialog.bgWidget->sizeLabel->geometry(), QRect(5, 370, 88, 18));
        QVERIFY(!dialog.bgWidget->paintingWidget->isHidden());
        auto *save = dialog.findChild<QPushButton *>(QStringLiteral("AddFunction_SaveBtn"));
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("ADDfunction_CancelBtn"));
        QVERIFY(save && cancel);
        QCOMPARE(save->geometry(), QRect(20, 390, 108, 28));
        QCOMPARE(cancel->geometry(), QRect(150, 390, 108, 28));
        QCOMPARE(save->text(), QStringLiteral("Save"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));

        connect(&dialog, &AddFunctionDialog::addFunctionDialogSaved, [&](QRect r) {
            saved = r;
            ++savedCount;
        });
        connect(&dialog, &AddFunctionDialog::closeWithoutSave, [&](int) { ++closedCount; });
        // The saved rectangle is the selection divided by these scales. Its 100x100 pixels at (15,
        // 20) give 15 / 0.5 = 30, 20 / 0.25 = 80, 100 / 0.5 = 200 and 100 / 0.25 = 400.
        dialog.xScale = 0.5;
        dialog.yScale = 0.25;
        RectWithBorder &selection = dialog.bgWidget->paintingWidget->selection;
        selection.rect = QRect(QPoint(15, 20), QPoint(114, 119));
        selection.setCorner();
        // exec() blocks until the dialog ends, so the click has to be queued beforehand. The timer
        // fires inside the dialog's own event loop.
        QTimer::singleShot(0, save, [save] { QTest::mouseClick(save, Qt::LeftButton); });
        dialog.exec();
        QCOMPARE(savedCount, 1);
        QCOMPARE(saved, QRect(30, 80, 200, 400));
    }
    QCOMPARE(savedCount, 1);
    // Checked after the dialog is gone, because closeWithoutSave is sent at that point; a saved
    // dialog must not send it.
    QCOMPARE(closedCount, 0);
}

void TestPreviewZone::cropDialogCancelAndClose_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Cancel") << true;
    QTest::newRow("close button") << false;
}

void TestPreviewZone::cropDialogCancelAndClose()
{
    QFETCH(bool, byButton);
    // Has to outlive the dialog, since the signal that fills it arrives while the dialog is being
    // destroyed.
    QList<int> closed;
    int savedCount = 0;
    {
        AddFunctionDialog dialog;
        connect(&dialog, &AddFunctionDialog::addFunctionDialogSaved, [&] { ++savedCount; });
        connect(&dialog, &AddFunctionDialog::closeWithoutSave, [&](int v) { closed << v; });
        // Queued before exec() for the same reason as in cropDialogSave(); both ways of leaving
        // must end that loop.
        QTimer::singleShot(0, &dialog, [&dialog, byButton] {
            if (byButton)
                QTest::mouseClick(dialog.findChild<QPushButton *>("ADDfunction_CancelBtn"),
                                  Qt::LeftButton);
            else
                dialog.close();
        });
        dialog.exec();
        // Sent when the dialog goes away, after its run.
        QVERIFY(closed.isEmpty());
    }
    // Comparing the whole list checks two things at once: the signal came exactly once, and it
    // carried 0.
    QCOMPARE(closed, QList<int>{0});
    QCOMPARE(savedCount, 0);
}

QTEST_MAIN(TestPreviewZone)
#include "tst_appshell_previewzone.moc"
