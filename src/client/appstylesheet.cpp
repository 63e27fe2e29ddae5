/*
 * Keeps the application's whole look as one Qt style sheet in a static string and converts it to a
 * QString on request. Selectors work in two ways: type names such as QPushButton or BgWidget match
 * by class, subclasses included, while names with a # match a widget's objectName. Renaming a
 * widget in a form therefore drops its picture with no compile error. The gradients run straight
 * down, since x1 and x2 are both 1: a plain button shades from rgb 253 at its top edge to 203 at
 * its bottom, and from 153 to 60 under the mouse.
 */
#include "appstylesheet.h"

// One rule after another, no separators; each hover rule follows its normal one.
// clang-format off
static const char styleSheet[] =
    "QComboBox{height:20px;border:1px;background:qlineargradient(x1:1, y1: 0, x2: 1, y2: 1, stop: 0 rgb(253,253,253) , stop: 1 rgb(203,203,203));color:rgb(80,80,80);margin-top:1px;selection-background-color:rgb(153,153,153);selection-color:rgb(255,255,255);}"
    "VexaCombobox QAbstractItemView:item{background:rgb(255,255,255);color:rgb(80,80,80);}"
    "VexaCombobox QAbstractItemView:item:hover{background:rgb(153,153,153);color:rgb(255,255,255);}"
    "QComboBox:hover{background:qlineargradient(x1:1, y1: 0, x2: 1, y2: 1, stop: 0 rgb(153,153,153) , stop: 1 rgb(60,60,60));color:white;}"
    "QComboBox:editable{color:black;background:white;}"
    "QComboBox::drop-down{image: url(:/new/resource/combo_btn.png);}"
    "QComboBox::drop-down:hover{image: url(:/new/resource/combo_btn_hover.png);}"
    "QPushButton{border:0px;background:qlineargradient(x1:1, y1: 0, x2: 1, y2: 1, stop: 0 rgb(253,253,253) , stop: 1 rgb(203,203,203));color:rgb(80,80,80);}"
    "QPushButton:hover{background:qlineargradient(x1:1, y1: 0, x2: 1, y2: 1, stop: 0 rgb(153,153,153) , stop: 1 rgb(60,60,60));color:white;}"
    "#wgt_advancedSettings{background:white;display:hide;}"
    "#wgt_commonTitle{background:rgb(46, 38, 36);}"
    "BgWidget{border:1px solid rgb(219, 220, 220);}"
    "QSpinBox,QDoubleSpinBox{border:1px solid #242424;}"
    "QSpinBox::up-button,QSpinBox::down-button,QDoubleSpinBox::up-button,QDoubleSpinBox::down-button{width:0px;}"
    "QSlider::handle:horizontal{image:url(:/new/resource/slider_btn.png);}"
    "QSlider::handle:horizontal:hover{image:url(:/new/resource/slider_btn_hover.png);}"
    "MyLabel{width:18px;height:16px;border-image:url(:/new/resource/removeAll_btn.png);}"
    "MyLabel:HOVER{width:18px;height:16px;border-image:url(:/new/resource/removeAll_btn_hover.png);}"
    "#turnLeftBtn{background-image:url(:/new/resource/left_btn.png);border:none;}"
    "#turnLeftBtn:hover{background-image:url(:/new/resource/left_btn_hover.png);border:none;}"
    "#turnRightBtn{background-image:url(:/new/resource/right_btn.png);border:none;}"
    "#turnRightBtn:hover{background-image:url(:/new/resource/right_btn_hover.png);border:none;}"
    "#upperBtn{background-image:url(:/new/resource/move_up_btn.png);border:none;}"
    "#upperBtn:hover{background-image:url(:/new/resource/move_up_btn_hover.png);border:none;}"
    "#downBtn{background-image:url(:/new/resource/move_down_btn.png);border:none;}"
    "#downBtn:hover{background-image:url(:/new/resource/move_down_btn_hover.png);border:none;}"
    "#delete_current_page_btn{background-image:url(:/new/resource/removeAll_btn.png);border:none;}"
    "#delete_current_page_btn:hover{background-image:url(:/new/resource/removeAll_btn_hover.png);border:none;}"
    "#addFunctionBtn{background-image:url(:/new/resource/addFunction_btn.png);border:none;}"
    "#addFunctionBtn:hover{background-image:url(:/new/resource/addFunction_btn_hover.png);border:none;}"
    "#pb_ocr{background-image:url(:/new/resource/ocr_btn.png);border:none;}"
    "#pb_ocr:hover{background-image:url(:/new/resource/ocr_btn_hover.png);border:none;}"
    "#pb_changeBGAll{background-image:url(:/new/resource/changeBGALL_btn.png);}"
    "#pb_changeBGAll:hover{background-image:url(:/new/resource/changeBGALL_btn_hover.png);}"
    "#pb_ElimBorder{background-image:url(:/new/resource/elimBorder_btn.png);border:none;}"
    "#pb_ElimBorder:hover{background-image:url(:/new/resource/elimBorder_btn_hover.png);border:none;}"
    "QDialog{width:13px;background:white;border:1px solid black;}"
    "QScrollBar:vertical{margin:18px 0px 18px 0px; background: white;}"
    "QScrollBar::handle{border:1px solid gray; width:18px;max-height: 48px;}"
    "QScrollBar::handle:hover{border:1px solid gray;width:18px;max-height: 48px;}"
    "QScrollBar::add-line:vertical{height:16px;subcontrol-position: bottom;subcontrol-origin: margin;border:1px solid gray;}"
    "QScrollBar::sub-line:vertical{height:16px;subcontrol-position: top;subcontrol-origin: margin;border:1px solid gray;}"
    "QScrollBar::up-arrow:vertical{image:url(:/new/resource/up.png);}"
    "QScrollBar::up-arrow:vertical:hover{image:url(:/new/resource/up_hover.png);}"
    "QScrollBar::down-arrow:vertical{image:url(:/new/resource/down.png);}"
    "QScrollBar::down-arrow:vertical:hover{image:url(:/new/resource/down_hover.png);}"
    "#scrollAreaWidgetContents{background-color:gray;}";
// clang-format on

QString appStyleSheet()
{
    // The compiler joins the pieces into one literal with nothing between them, so each piece must
    // close its own braces: one left open would run into the next rule, and Qt drops a sheet it
    // cannot parse with only a warning. Each byte up to the terminating zero becomes one character
    // here, so the rules must stay within Latin-1; a UTF-8 character of two bytes would arrive as
    // two wrong ones. The QString is built anew on each call and owns its text, so the caller may
    // keep or alter it without touching the array.
    return QString::fromLatin1(styleSheet);
}
