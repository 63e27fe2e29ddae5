// The policy combo box with its fixed and deletable rows, and the page
// thumbnails, driven by mouse and key events.
#include "mylabel.h"
#include "previewwidget.h"
#include "vexacombboxitem.h"
#include "vexacombobox.h"

#include <QtTest>
#include <QtWidgets>

namespace
{

// The combo as the main window fills it: four fixed rows, then user policies.
// Deletion requests go to a stand-in for the main window's handler, which
// refuses fixed rows and, when told to, everything.
struct PolicyCombo {
    explicit PolicyCombo(const QStringList &policies)
    {
        combo.resize(196, 18);
        const char *fixed[] = {"Picture", "Document", "add policy", "Last configuration (default)"};
        for (int i = 0; i < 4; ++i)
            combo.policy_insertItem(i, QString::fromLatin1(fixed[i]));
        // User policies follow the four fixed rows, so the first one passed in gets row 4, the
        // second row 5, and so on. The tests rely on these numbers.
        for (const QString &policy : policies)
            combo.policy_add(policy);
        // The lambda keeps a pointer to this struct, so the fixture has to stay where it was
        // built. Each test holds it as a local variable.
        QObject::connect(&combo, &VexaCombobox::removeThisItem, [this](VexaCombBoxItem *item) {
            // The name is logged before the refusal check, so requests also lists deletions that
            // were turned down.
            requests << item->getName();
            if (item->getIndex() <= 2 || refuse)
                return;
            // Removal comes first, then the selection goes to row 0, whichever row was current
            // before.
            combo.removeItem(item);
            combo.setCurrentIndex(0);
        });
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));
    }

    // Finds the widget that the list shows in a row. The cast gives null if the row carries no
    // widget of this type, which is why rowsAndMarks() checks the pointer before using it.
    VexaCombBoxItem *item(int row)
    {
        return qobject_cast<VexaCombBoxItem *>(
            combo.listView->itemWidget(combo.listView->item(row)));
    }
    // Reads the texts through the combo box, not through the row widgets, so a row missing from
    // the model shows up even if its widget is still there.
    QStringList texts() const
    {
        QStringList list;
        for (int i = 0; i < combo.count(); ++i)
            list << combo.itemText(i);
        return list;
    }
    // Press and release on the row's delete mark in the open list.
    void clickDeleteMark(int row)
    {
        // The list must be open first: a mark inside a closed popup is not visible, and the check
        // below would fail.
        combo.showPopup();
        MyLabel *mark = item(row)->deleteLabel;
        QVERIFY(mark->isVisible());
        QTest::mouseClick(mark, Qt::LeftButton, {}, QPoint(10, 8));
    }

    VexaCombobox combo;
    QStringList requests;
    // Read at each request, so a test can set it after the fixture has been built.
    bool refuse = false;
};

} // namespace

class TestPolicyCombo : public QObject
{
    Q_OBJECT
private slots:
    void rowsAndMarks();
    void deletingRenumbersRowsBelow();
    void removedItemGoesLater();
    void refusedDeletionChangesNothing();
    void typedTextIsNoItem();
    void labelSignals();
    void thumbnailShowsPageNumber();
    void clickSelectsExactlyOne();
    void setImageOnlyForItsPage();
};

void TestPolicyCombo::rowsAndMarks()
{
    PolicyCombo p({"P1", "P2"});
    QCOMPARE(p.texts(), (QStringList{"Picture", "Document", "add policy",
                                     "Last configuration (default)", "P1", "P2"}));
    // The combo box and the list share one model. This is what lets item() and combo.count() speak
    // of the same rows.
    QCOMPARE(p.combo.model(), p.combo.listView->model());
    QCOMPARE(p.combo.view(), p.combo.listView);
    // With NoInsert, Return in the edit field adds no row; typedTextIsNoItem() relies on it.
    QCOMPARE(p.combo.insertPolicy(), QComboBox::NoInsert);
    // Opened before the loop because isVisible() is false for every mark while the popup is
    // closed.
    p.combo.showPopup();
    for (int row = 0; row < 6; ++row) {
        VexaCombBoxItem *item = p.item(row);
        QVERIFY(item);
        QCOMPARE(item->getIndex(), row);
        QCOMPARE(item->getName(), p.combo.itemText(row));
        QCOMPARE(item->toolTip(), p.combo.itemText(row));
        QVERIFY(item->testAttribute(Qt::WA_AlwaysShowToolTips));
        QVERIFY(item->hasMouseTracking());
        // Fixed rows have no visible mark, so they cannot be deleted from the list.
        QCOMPARE(item->deleteLabel->isVisible(), row >= 4);
        QCOMPARE(item->deleteLabel->maximumSize(), QSize(20, 20));
        QCOMPARE(item->deleteLabel->minimumWidth(), 20);
        // QRect::right() is the last pixel inside the rectangle. In a row 196 pixels wide the mark
        // would end at 175, leaving the 20 pixels 176 to 195 free.
        if (row >= 4) {
            // The mark sits 20 pixels from the row's right end.
            QCOMPARE(item->deleteLabel->geometry().right(), item->width() - 21);
        }
    }
    QCOMPARE(p.combo.count(), 6);
    p.combo.hidePopup();
}

void TestPolicyCombo::deletingRenumbersRowsBelow()
{
    PolicyCombo p({"P1", "P2", "P3"});
    QSignalSpy deleted(&p.combo, &VexaCombobox::itemDeleted);
    // Pointers to the neighbours above and below the deleted row. They follow the widgets
    // themselves, so the later checks see whether the existing objects were renumbered.
    QPointer<VexaCombBoxItem> p1 = p.item(4), p3 = p.item(6);
    // Starts on P3, so that the index 0 found after the deletion must come from the handler's
    // reset.
    p.combo.setCurrentIndex(6);

    p.clickDeleteMark(5);
    QCOMPARE(p.requests, QStringList{"P2"});
    QCOMPARE(deleted.count(), 1);
    // The signal carries the row number the item had before it was removed.
    QCOMPARE(deleted.last().first().toInt(), 5);
    QCOMPARE(p.texts(), (QStringList{"Picture", "Document", "add policy",
                                     "Last configuration (default)", "P1", "P3"}));
    QCOMPARE(p1->getIndex(), 4);
    QCOMPARE(p3->getIndex(), 5);
    QCOMPARE(p.combo.currentIndex(), 0);
    QVERIFY(!p.combo.view()->isVisible());
    // The removed widget is deleted later, through a posted event. Sending that event here
    // finishes the first deletion before the second click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Row 5 is now P3, which was row 6 before. The signal must report 5 again, so an index left
    // over from the first deletion would be noticed.
    p.clickDeleteMark(5);
    QCOMPARE(p.requests, (QStringList{"P2", "P3"}));
    QCOMPARE(deleted.last().first().toInt(), 5);
    QCOMPARE(p.texts(), (QStringList{"Picture", "Document", "add policy",
                                     "Last configuration (default)", "P1"}));
    QCOMPARE(p1->getIndex(), 4);
}

void TestPolicyCombo::removedItemGoesLater()
{
    PolicyCombo p({"P1"});
    QPointer<VexaCombBoxItem> item = p.item(4);
    bool aliveAfterRemoval = false;
    // The slot runs while the signal is being emitted, so it records whether the widget still
    // exists at that moment. The widget has to outlive it because the mouse event on its own mark
    // is still being handled.
    connect(&p.combo, &VexaCombobox::itemDeleted, [&] { aliveAfterRemoval = !item.isNull(); });
    p.clickDeleteMark(4);
    QVERIFY(aliveAfterRemoval);
    QCOMPARE(p.combo.count(), 4);
    // The deferred deletion needs a running event loop, which this macro provides while it waits.
    QTRY_VERIFY(item.isNull());
}

void TestPolicyCombo::refusedDeletionChangesNothing()
{
    PolicyCombo p({"P1", "P2"});
    p.refuse = true;
    QSignalSpy deleted(&p.combo, &VexaCombobox::itemDeleted);
    // The current row lies below the clicked one, so both an unwanted removal and an unwanted
    // reset to row 0 would change the index.
    p.combo.setCurrentIndex(5);
    p.clickDeleteMark(4);
    // The request did reach the handler; only the removal was refused.
    QCOMPARE(p.requests, QStringList{"P1"});
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(p.combo.count(), 6);
    QCOMPARE(p.item(4)->getIndex(), 4);
    QCOMPARE(p.item(5)->getIndex(), 5);
    QCOMPARE(p.combo.currentIndex(), 5);
}

void TestPolicyCombo::typedTextIsNoItem()
{
    PolicyCombo p({"P1"});
    p.combo.setEditable(true);
    // An editable combo box starts with the current row's text in its field, and the typed keys
    // would be added to it.
    p.combo.lineEdit()->clear();
    QTest::keyClicks(p.combo.lineEdit(), "new policy");
    QTest::keyClick(p.combo.lineEdit(), Qt::Key_Return);
    QCOMPARE(p.combo.count(), 5);
    QCOMPARE(p.combo.currentText(), QStringLiteral("new policy"));
    // Arrow keys still walk the rows.
    p.combo.setEditable(false);
    // Row 3 is the last fixed row, so one step down must reach row 4, the first user policy.
    p.combo.setCurrentIndex(3);
    QTest::keyClick(&p.combo, Qt::Key_Down);
    QCOMPARE(p.combo.currentText(), QStringLiteral("P1"));
}

void TestPolicyCombo::labelSignals()
{
    MyLabel label;
    label.resize(20, 20);
    label.show();
    QSignalSpy pressed(&label, &MyLabel::pressed);
    QSignalSpy released(&label, &MyLabel::release);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(pressed.count(), 1);
    // A press alone must not count as a release, so the two signals are checked between the two
    // events.
    QCOMPARE(released.count(), 0);
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(released.count(), 1);
    QVERIFY(label.hasMouseTracking());
}

void TestPolicyCombo::thumbnailShowsPageNumber()
{
    PreviewWidget thumb;
    QCOMPARE(thumb.pageIndex, -1);
    QVERIFY(!thumb.selected);
    QCOMPARE(thumb.frameShape(), QFrame::NoFrame);
    QImage page(158, 224, QImage::Format_RGB32);
    page.fill(Qt::white);
    // Page indexes count from 0 and the label from 1: index 0 shows "1", and index 11 further down
    // shows "12".
    thumb.addPicLabel(page, 0);
    QCOMPARE(thumb.indexLabel->text(), QStringLiteral("1"));
    QCOMPARE(thumb.indexLabel->alignment(), Qt::AlignCenter);
    QCOMPARE(thumb.indexLabel->styleSheet(), QStringLiteral("border:none"));
    QCOMPARE(thumb.pageIndex, 0);
    // Equal minimum and maximum sizes pin the label to the picture, so a layout can neither
    // stretch nor squeeze it.
    QCOMPARE(thumb.picLabel->minimumSize(), QSize(158, 224));
    QCOMPARE(thumb.picLabel->maximumSize(), QSize(158, 224));
    QCOMPARE(thumb.picLabel->pixmap(Qt::ReturnByValue).size(), QSize(158, 224));
    // A narrow page still gets a 50-pixel column.
    PreviewWidget narrow;
    narrow.addPicLabel(QImage(10, 40, QImage::Format_RGB32), 11);
    QCOMPARE(narrow.indexLabel->text(), QStringLiteral("12"));
    QVERIFY(narrow.sizeHint().width() >= 50);
}

void TestPolicyCombo::clickSelectsExactlyOne()
{
    // Wired as the image page wires its thumbnail column.
    QWidget column;
    auto *grid = new QGridLayout(&column);
    QObject selector;
    QList<PreviewWidget *> thumbs;
    PreviewWidget *clicked = nullptr;
    int clicks = 0;
    for (int i = 0; i < 3; ++i) {
        auto *thumb = new PreviewWidget(&column);
        thumb->addPicLabel(QImage(60, 80, QImage::Format_RGB32), i);
        grid->addWidget(thumb, i, 0);
        // The lambda refers to the list itself, which is still being filled here. By the time of a
        // click it holds all three thumbnails.
        connect(thumb, &PreviewWidget::iGotClicked, [&](PreviewWidget *t) {
            clicked = t;
            ++clicks;
            // Every thumbnail hears of the click, including the clicked one. This is how the
            // earlier selection is dropped when a new one is made.
            for (PreviewWidget *each : thumbs)
                each->someoneGotClicked(t);
        });
        thumbs << thumb;
    }
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));

    QTest::mouseClick(thumbs[1], Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks, 1);
    QCOMPARE(clicked, thumbs[1]);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(thumbs[i]->selected, i == 1);
        QCOMPARE(thumbs[i]->picLabel->styleSheet(),
                 i == 1 ? QStringLiteral("border:1px solid red;") : QStringLiteral("border:none;"));
    }
    // This click lands on the picture label, a child of the thumbnail. It must select the
    // thumbnail too, and raise the count by exactly one.
    QTest::mouseClick(thumbs[2]->picLabel, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks, 2);
    QVERIFY(!thumbs[1]->selected);
    QVERIFY(thumbs[2]->selected);
}

void TestPolicyCombo::setImageOnlyForItsPage()
{
    PreviewWidget a, b;
    // The two pictures have swapped dimensions, 40x60 and 60x40, so the size alone tells which one
    // a label shows.
    QImage first(40, 60, QImage::Format_RGB32);
    first.fill(Qt::white);
    a.addPicLabel(first, 0);
    b.addPicLabel(first, 1);
    QImage edited(60, 40, QImage::Format_RGB32);
    edited.fill(Qt::black);
    // Both thumbnails are offered the picture for page 1. The first holds page 0 and must ignore
    // it.
    for (PreviewWidget *t : {&a, &b})
        t->setImage(edited, 1);
    QCOMPARE(a.picLabel->pixmap(Qt::ReturnByValue).size(), QSize(40, 60));
    QCOMPARE(b.picLabel->pixmap(Qt::ReturnByValue).size(), QSize(60, 40));
    // The limits set for the first picture must follow the new one; a maximum left at 40x60 would
    // cut off its width.
    QCOMPARE(b.picLabel->maximumSize(), QSize(60, 40));
    QCOMPARE(b.picLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::black));
    // No thumbnail has page 7.
    for (PreviewWidget *t : {&a, &b})
        t->setImage(first, 7);
    QCOMPARE(a.picLabel->pixmap(Qt::ReturnByValue).size(), QSize(40, 60));
    QCOMPARE(b.picLabel->pixmap(Qt::ReturnByValue).size(), QSize(60, 40));
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be included at
// the end, after the class.
QTEST_MAIN(TestPolicyCombo)
#include "tst_appshell_policycombo.moc"
