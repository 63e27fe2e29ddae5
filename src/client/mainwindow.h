// The scan application's one window: the settings form, the advanced page,
// the image page and the cover panel over them, device discovery and the
// scan workflow.
#pragma once

#include "libimageprocess.h"
#include "policy.h"
#include "runfolder.h"
#include "scanlog.h"
#include "vexascansdk.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QStringList>

#include <sane/sane.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class BgWidget;
class PreviewWidget;
class QComboBox;
class QDoubleSpinBox;
class QThread;
class QTimer;
class Ui_MainWindow;
class VexaCombBoxItem;
class VexaCombobox;

// Empties the box and inserts the entries, decoded from the local 8-bit
// encoding, at positions 0, 1, 2 ...; the box ends on item 0 unless empty.
void fill_combox(QComboBox *box, const std::vector<std::string> &items);

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one window, set first thing in the constructor; free functions
    // reach the settings through it.
    static MainWindow *_instancePtr;

    // Texts of the settings model are byte strings in the local 8-bit
    // encoding; every name, rule and folder passes through these two.
    static std::string toLocalstdString(const QString &text);
    // The bytes up to the first zero byte.
    static QString toLocalQString(const std::string &text);

    // Settings form and policies.
    void initUI();
    // An empty pointer leaves the form, or the policy, unchanged.
    void setPolicy(vexa::policy_ptr policy);
    void toPolicy(vexa::policy_ptr policy);
    // Last policy of the scanner chosen in cbx_scanners; empty when there is none.
    vexa::policy_ptr getLastPolicy();

    // Advanced page.
    void initAdvancePage();
    // Into the profile in memory; the file is written when the window goes.
    void saveAdvanceSetting();
    // Custom paper size from the preview zone's rectangle, while Custom is chosen.
    void setParperSize();

    // The window's state, shared by its parts. Texts marked translated are
    // translated when the window is built.
    QString defaultFileRule;
    QString colorTexts[3];  // translated
    QString sourceTexts[3]; // translated
    QString policyTexts[4]; // translated
    QString customText;     // translated
    QString saveSuccessText;
    QString saveFailText;
    // Items of the form's combos, local 8-bit; an item's index is the value
    // it stands for.
    std::vector<std::string> saveTypeList;
    std::vector<std::string> flatbedResolutionList;
    std::vector<std::string> feederResolutionList;
    std::vector<std::string> colorList;
    std::vector<std::string> sourceList;
    std::vector<std::string> policyList;
    std::vector<std::string> paperList;
    std::vector<std::string> unitList;
    std::vector<std::string> qualityList;
    QString errorTitle;
    // Devices of the last enumeration in the order of cbx_scanners' items;
    // their strings point into deviceStrings, not into the backend's list.
    std::vector<SANE_Device> devices;
    VexaScanSDK *sdk = nullptr; // owned
    tagSettingInfo info;
    VexaCombobox *policyCombo = nullptr;
    BgWidget *previewZone = nullptr;
    vexa::Libimageprocess imageprocess;
    QStringList tmpFiles; // raw page files left behind; deleted at the end
    // This run's folder of the raw page files and the OCR text; removed
    // with everything in it at the end.
    std::unique_ptr<vexa::RunFolder> pageFolder;
    // The OCR text's path in pageFolder; empty without a folder.
    QString ocrTextFile() const;
    QString lastScanner; // null until the first job
    int currentPageIndex = -1;
    bool previewMode = false;
    bool areaSelected = false;
    bool addingPolicy = false;
    bool hasADF = true;
    bool noScannerShown = false;
    bool multiPageOutput = false;
    double mmPerPixelX = 54.0 / 67.0; // 216 mm over 268 zone pixels
    double mmPerPixelY = 0;           // set with the scan source
    int pageNumber = 1;
    Data logRecord;
    Ui_MainWindow *ui = nullptr; // owned
    int paperUnitIndex = 0;      // unit the paper-size boxes show
    vexa::profile profile;
    // Shared with the poller thread.
    std::atomic<qint64> lastListTime{0}; // printer list's time at the last enumeration
    std::atomic<bool> scanning{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> finding{false};
    QThread *pollThread = nullptr;
    QTimer *pollTimer = nullptr; // lives in pollThread
    QThread *ocrThread = nullptr;
    QTimer *ocrTimer = nullptr;

signals:
    void noScanneravilable();
    void previewWidgetChanged(PreviewWidget *widget);
    void scanFinished();
    void callbackWasErr(int code);
    void loadPicSignal(QString fileName, int width, int height);
    void closeDialog();
    void sigStartFindDev();
    void sigStopFindDev();
    void sigGetDevices(int index);
    void previewImageChanged(QImage image, int index);
    void sigShowDealingDialog();
    void sigHideDealingDialog();
    void genOCRFinished();

public slots:
    // Device discovery.
    void onTimer();      // poller thread
    void onGetDevices(); // poller thread; applies the list on the GUI thread
    void onStartFindDev();
    void onStopFindDev();
    void setTipForCombox(int index);
    void noAvilableScanner();
    void on_cbx_scanners_currentIndexChanged(int index);
    void on_cbx_scanners_currentIndexChanged(const QString &name);

    // Settings form and policies.
    void on_combo_policy_indexChanged(int index);
    void removePolicy(VexaCombBoxItem *item);
    void on_cbx_scanSource_currentIndexChanged(int index);
    void on_cbx_colorFormat_currentIndexChanged(int index);
    void on_cbx_saveType_currentIndexChanged(int index);

    // Advanced page.
    void on_btn_asConfirm_clicked();
    void on_btn_asCancel_clicked();
    void on_btn_asDefault_clicked();
    void on_btn_selectSaveFilePath_clicked();
    void on_pb_advancedSettings_clicked();
    void on_cbx_as_paperType_currentIndexChanged(int index);
    void on_cbx_paperUnit_currentIndexChanged(int index);
    void on_spx_paperWidth_valueChanged(double value);
    void on_spx_paperHeight_valueChanged(double value);

    // Image page.
public:
    // The thumbnail picture of a page (158 x 224); null for a bad index.
    // The caller owns it.
    QImage *getShowImage(int index);
public slots:
    void showScanResultSlot();
    void manageScrollstuff(PreviewWidget *thumbnail);
    void on_upperBtn_clicked();
    void on_downBtn_clicked();
    void on_delete_current_page_btn_clicked();
    void on_turnLeftBtn_clicked();
    void on_turnRightBtn_clicked();
    void on_lightnessSlider_valueChanged(int value);
    void on_constractSlider_valueChanged(int value);
    void on_jiupianSlider_valueChanged(int value);
    void on_sldr_gamma_valueChanged(int value); // tenths
    void on_spx_gamma_valueChanged(double value);
    void on_jiupianCheckBox_stateChanged(int state);
    void on_changeBgColorCheck_stateChanged(int state);
    void on_ckb_ElimBorder_stateChanged(int state);
    void on_pb_changeBGAll_clicked(bool checked);
    void on_pb_ElimBorder_clicked();
    // The crop dialog's rectangle, in page pixels.
    void setElimBorderRect(QRect rect);
    void setElimBorderCheakstats(int state);

private:
    // Sends the selected page's new thumbnail.
    void refreshThumbnail();
    // A page is selected and the controls are not just being loaded.
    bool pageEditable() const;
    void runCropDialog(int index);
    bool loadingPage = false; // controls show a page's values; slots edit nothing

    // Save, save-as and OCR.
public:
    void showSaveFinishDialog();
    // The failure box; detail says what failed and why.
    void showSaveUnsuccsessDialog(const QString &detail = QString());
    // Plain words for a system error number (0: the file was not whole).
    QString failureReason(int error) const;
    // The failure box's detail: the file that could not be written and why.
    QString saveFailureDetail(const QString &file, int error) const;
public slots:
    void on_btn_widget_imageprocess_save_clicked();
    void on_btn_widget_imageprocess_saveAs_clicked();
    void on_pb_ocr_clicked();
    void genOCRFile(); // OCR thread
    void saveOcr();

private:
    // "." and the save type in lower case.
    QString saveTypeExtension() const;
    // Output folder, "/" and the name rule applied at time; no extension.
    QString outputBasePath(const QDateTime &time) const;
    // Saves the pages under base once the user agreed to replace what is
    // there. Success ends the job; failure keeps the pages on the image page.
    void saveDocument(const QString &base, const QString &time);
    // One question naming every file of targets that exists; true when none
    // does or the user said Yes. replaceable gets the files asked about: the
    // only ones the save may replace.
    bool confirmReplacing(const QStringList &targets, QStringList &replaceable);
    // Ends a running OCR request and waits for it; for the destructor.
    void stopOcr();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void initVexasdk();
    void initSignalAndSlot();
    // GUI thread: the devices an enumeration found, strings owned. A list
    // that must wait is kept until updateJobHold finds it may be applied.
    void applyDevices(const std::vector<std::vector<std::string>> &found);
    // Keeps a paper-size box within its maximum, read as millimetres.
    void clampPaperBox(QDoubleSpinBox *box, double value);

    std::vector<std::string> deviceStrings; // name, vendor, model, type per device
    std::vector<std::vector<std::string>> waitingDevices;
    bool devicesWaiting = false;

    // Scan job, scan errors and the scan log.
public:
    // The job's output settings into the image list and its scan parameters into info.
    void genSettingInfo();
    // Back to the main page with no pages; writes the pending scan-log record.
    void initUIData();
    // A new, not yet logged record of this user and computer.
    Data genData(const QString &fileName, const QString &scanTime, const QString &result);
    // Marks logRecord (and the copy) logged, then builds the line's object.
    Json::Value parseDataToJson(Data record);
    // Appends one line to the scan log; a log that cannot be opened loses it.
    void writJsonToLogFile(Json::Value &object);
    // Cover panel states, each built from the base state; callers show the panel.
    void initCoverWidget();
    void genScaningDialog();
    void genWaitingDialog();
    void genDealingDialog();
    void genKeepScaningDialog();

public slots:
    void on_pb_scan_clicked();
    void scan();
    void scanPreview();
    void onScanPageProgressCallback(int progress);
    void onScanPageCompleteCallback(QString fileName, int width, int height);
    void loadPic(QString fileName, int width, int height);
    void onScanJobCompleteCallback();
    void scanFinishedslot();
    void cancelScan();
    void on_btn_widget_imageProcess_scan_clicked();
    void on_btn_widget_imageprocess_cancel_clicked();
    void on_pb_mainCancel_clicked();
    void onErrCallback(int errCode);
    // The read thread could not keep a page in its file: stops the job as
    // for a page the image list could not keep, naming the file and cause.
    void onPageFileErrCallback(QString fileName, int error);
    void dealwithErr(int code);
    void showDealingDialog();
    void hideDealingDialog();

private:
    // A job holds the window from its start until its pages are shown or
    // saved: while it runs and while the keep-scanning question waits. The
    // cover panel stops only the mouse, so the pages under it are disabled
    // too; device lists wait, since applying one reopens the device.
    bool jobHoldsWindow() const;
    // Follows the hold: the covered pages, the scanner choice and a waiting
    // device list, applied once it no longer must wait.
    void updateJobHold();
    // A job's end is reported from its thread's last step: true once that
    // thread has also returned, as it does at once.
    bool jobThreadEnded();
    // While a job holds the window; an empty list also while the image page
    // shows pages not yet saved or left.
    bool devicesMustWait(const std::vector<std::vector<std::string>> &found) const;
    // cbx_scanners as the workflow wants it; disabled anyway while a job holds.
    void setScannerChoiceEnabled(bool enabled);
    bool askingToContinue = false; // the keep-scanning question is shown
    // A page of the running job could not be kept: the job was stopped and
    // its later pages are dropped.
    bool pageIntakeStopped = false;
    bool pagesHeld = false;
    bool scannerChoiceEnabled = true;
    // logRecord is the record a job leaves when it starts: written only when
    // the job has pages.
    bool startedJobRecord = false;

    void addPolicyFromForm();
    QString progressFormat() const;
    QString errorText(int code) const;
    void resetPreviewZone();
    void showImagePage();
    // The page files' base path in pageFolder, made on first use; empty
    // when no folder can be made.
    QString pageFileBase();
    void removeUnreportedPages();
    // A page of the job could not be kept (error: errno, 0 for a file not
    // written whole): stops the job and says why, naming file when known.
    void stopJobForLostPage(int error, const QString &file = QString());
    void writeLogRecord();
};
