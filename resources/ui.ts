<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AddFunctionDialog</name>
    <message>
        <source>Dialog</source>
        <translation>选择区域</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>BgWidget</name>
    <message>
        <source>preview</source>
        <translation>预览</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>scanner</source>
        <translation>扫描仪</translation>
    </message>
    <message>
        <source>Config </source>
        <translation>配置</translation>
    </message>
    <message>
        <source>Scan Source</source>
        <translation>扫描源</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>文件类型</translation>
    </message>
    <message>
        <source>Scan Mode</source>
        <translation>扫描模式</translation>
    </message>
    <message>
        <source>Scan Resolution</source>
        <translation>扫描分辨率</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>文件压缩比</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>Customize</source>
        <translation>高级设置</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>vexa scaner</source>
        <translation>扫描仪</translation>
    </message>
    <message>
        <source>mulitColorOut</source>
        <translation>多流输出</translation>
    </message>
    <message>
        <source>color</source>
        <translation>彩色</translation>
    </message>
    <message>
        <source>gray</source>
        <translation>灰度</translation>
    </message>
    <message>
        <source>mono</source>
        <translation>黑白</translation>
    </message>
    <message>
        <source>parpersize</source>
        <translation>纸张大小</translation>
    </message>
    <message>
        <source>Width </source>
        <translation>宽度</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>高度</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>单位</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>单位</translation>
    </message>
    <message>
        <source>advance function</source>
        <translation>高级功能</translation>
    </message>
    <message>
        <source>use MedianBlur</source>
        <translation>去除斑点</translation>
    </message>
    <message>
        <source>use AutoRote</source>
        <translation>自动旋转</translation>
    </message>
    <message>
        <source>vexa Scaner</source>
        <translation>扫描仪</translation>
    </message>
    <message>
        <source>tovrin Scaner</source>
        <translation>扫描仪</translation>
    </message>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>File Path</source>
        <translation>保存路径</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>change bg color</source>
        <translation>背景变白</translation>
    </message>
    <message>
        <source>auto cut</source>
        <translation>自动裁边</translation>
    </message>
    <message>
        <source>autoDeskw</source>
        <translation>自动纠偏</translation>
    </message>
    <message>
        <source>jiupian</source>
        <translation>纠偏</translation>
    </message>
    <message>
        <source>lightness</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>constract</source>
        <translation>对比度</translation>
    </message>
    <message>
        <source>gamma</source>
        <translation>伽马</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Save other</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>scan</source>
        <translation>新增扫描</translation>
    </message>
    <message>
        <source>OCR</source>
        <translation>文字识别</translation>
    </message>
    <message>
        <source>Change All Background Color To White</source>
        <translation>全部背景变白</translation>
    </message>
    <message>
        <source>Auto Area Selection</source>
        <translation>区域选择</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>上移</translation>
    </message>
    <message>
        <source>Down</source>
        <translation>下移</translation>
    </message>
    <message>
        <source>Turn Left</source>
        <translation>向左旋转</translation>
    </message>
    <message>
        <source>Turn Right</source>
        <translation>向右旋转</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>page </source>
        <translation>第</translation>
    </message>
    <message>
        <source>:</source>
        <translation>页:</translation>
    </message>
    <message>
        <source>cant scan preview</source>
        <translation>无法预览扫描</translation>
    </message>
    <message>
        <source>policy name is empty!</source>
        <translation>配置名称为空！</translation>
    </message>
    <message>
        <source>too long to save policy name,max lenght is 10</source>
        <translation>配置名称过长，最大长度为10</translation>
    </message>
    <message>
        <source>invalid scanner</source>
        <translation>无效的打印机</translation>
    </message>
    <message>
        <source>invalid policy name! Policy is already exists</source>
        <translation>无效的配置名称！配置已存在</translation>
    </message>
    <message>
        <source>scanned,has not saved</source>
        <translation>已扫描，尚未保存</translation>
    </message>
    <message>
        <source>no avilable scanner</source>
        <translation>没有可用的扫描仪</translation>
    </message>
    <message>
        <source>please try again later</source>
        <translation>请稍后重试</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1: %2</source>
        <translation>设置无法保存到 %1：%2</translation>
    </message>
    <message>
        <source>scanner list was changed could not find a scanner with name：</source>
        <translation>扫描仪列表已改变，找不到扫描仪：</translation>
    </message>
    <message>
        <source>,please do it again.</source>
        <translation>，请重新操作。</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>scanning...</source>
        <translation>正在扫描...</translation>
    </message>
    <message>
        <source>Find Dev......</source>
        <translation>正在查找设备......</translation>
    </message>
    <message>
        <source>dealing...</source>
        <translation>正在处理...</translation>
    </message>
    <message>
        <source>Scan finished,is continue scan?</source>
        <translation>扫描完成，是否继续扫描？</translation>
    </message>
    <message>
        <source>Has been scaned </source>
        <translation>已扫描 </translation>
    </message>
    <message>
        <source> pages</source>
        <translation> 页</translation>
    </message>
    <message>
        <source>continue scan</source>
        <translation>继续扫描</translation>
    </message>
    <message>
        <source>save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>finish</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>tip</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>not_item_selected</source>
        <translation>没有东西被选中</translation>
    </message>
    <message>
        <source>confirm_operation</source>
        <translation>是否继续？</translation>
    </message>
    <message>
        <source>select folder</source>
        <translation>选择保存路径</translation>
    </message>
    <message>
        <source>Save Finish</source>
        <translation>保存完成</translation>
    </message>
    <message>
        <source>save Finished</source>
        <translation>保存完成</translation>
    </message>
    <message>
        <source>save unFinished</source>
        <translation>保存未完成</translation>
    </message>
    <message>
        <source>sane_start err:Error during device I/O</source>
        <translation>启动扫描失败：设备输入输出错误</translation>
    </message>
    <message>
        <source>Device busy</source>
        <translation>设备忙</translation>
    </message>
    <message>
        <source>Document feeder jammed</source>
        <translation>进纸器卡纸</translation>
    </message>
    <message>
        <source>Operation was cancelled</source>
        <translation>操作已取消</translation>
    </message>
    <message>
        <source>feeder is out</source>
        <translation>adf无纸</translation>
    </message>
    <message>
        <source>connect was refused</source>
        <translation>连接被拒绝</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>save as</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>save success</source>
        <translation>保存成功</translation>
    </message>
    <message>
        <source>save faile</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>These files already exist. Replace them?</source>
        <translation>以下文件已经存在，是否替换？</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>以及另外 %1 个文件</translation>
    </message>
    <message>
        <source>the file could not be written whole</source>
        <translation>文件未能完整写入</translation>
    </message>
    <message>
        <source>no space left on the disk</source>
        <translation>磁盘空间不足</translation>
    </message>
    <message>
        <source>no permission to write there</source>
        <translation>没有在此处写入的权限</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>磁盘是只读的</translation>
    </message>
    <message>
        <source>a folder has that name</source>
        <translation>已有同名的文件夹</translation>
    </message>
    <message>
        <source>something other than a file has that name</source>
        <translation>已有同名的非文件项</translation>
    </message>
    <message>
        <source>another file took that name while saving</source>
        <translation>保存期间另一个文件占用了该名称</translation>
    </message>
    <message>
        <source>a file has the name of a folder on the way</source>
        <translation>路径中的文件夹名已被文件占用</translation>
    </message>
    <message>
        <source>the folder does not exist</source>
        <translation>文件夹不存在</translation>
    </message>
    <message>
        <source>the name is too long</source>
        <translation>名称过长</translation>
    </message>
    <message>
        <source>A scanned page could not be kept: %1. Scanning has stopped; the pages scanned before it are kept.</source>
        <translation>扫描的页面无法保存：%1。扫描已停止，之前扫描的页面已保留。</translation>
    </message>
    <message>
        <source>The settings file %1 could not be read. It was moved to %2 and the default settings are used.</source>
        <translation>无法读取设置文件 %1，已将其移至 %2，现使用默认设置。</translation>
    </message>
    <message>
        <source>scan faile</source>
        <translation>扫描失败</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>auto fade</source>
        <translation type="vanished">自动褪色</translation>
    </message>
    <message>
        <source>PushButton</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PaintingWidget</name>
    <message>
        <source>is dragging</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProcessControlDialog</name>
    <message>
        <source>Cancel</source>
        <translation type="vanished">取消</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation type="vanished">扫描</translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="vanished">保存</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation type="vanished">完成</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation type="vanished">打开文件夹</translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="vanished">下一步</translation>
    </message>
    <message>
        <source>Save as</source>
        <translation type="vanished">另存为</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Color</source>
        <translation>彩色</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>灰度</translation>
    </message>
    <message>
        <source>Mono</source>
        <translation>黑白</translation>
    </message>
    <message>
        <source>Flatbed</source>
        <translation>平板扫描</translation>
    </message>
    <message>
        <source>ADF</source>
        <translation>自动进纸器</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动选择</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>照片</translation>
    </message>
    <message>
        <source>Document</source>
        <translation>文档</translation>
    </message>
    <message>
        <source>add policy</source>
        <translation>添加策略</translation>
    </message>
    <message>
        <source>Last configuration (default)</source>
        <translation>最后使用(默认)</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
</context>
</TS>
