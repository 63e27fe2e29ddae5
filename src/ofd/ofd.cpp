/*
 * Collects JPEG pages and custom data in an ofd_document behind an opaque handle and turns them
 * into a zipped OFD package. Adding a JPEG checks its headers at once and keeps where it is and
 * how large it is; build_document later numbers the objects, makes a temporary folder and lets
 * fill_package put in the images and XML files and run the zip step. The two create_document
 * functions differ in the parent folder and in the zip callback they pass. The IDs must be handed
 * out before XML is made, because the files refer to one another through them.
 */
#include "ofd.h"

#include "minizip.h"
#include "utils.h"
#include "xmlreader.h"

#include <QRandomGenerator>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ofd
{

namespace
{

const char *const Namespace = "http://www.ofdspec.org/2016";
const char *const Encoding = "gb2312";
const char *const Version = "1.0";
constexpr double DefaultDpi = 300.0;

} // namespace

// Page size in millimetres.
struct ofd_box {
    float width = 0;
    float height = 0;

    std::string to_physical_box() const { return format("0 0 %f %f"); }
    // A pure scale: the image's unit square is stretched to the page size. A page of 210 by 297
    // gives 210 0 0 297 0 0, with six decimals on the two sizes.
    std::string to_ctm() const { return format("%f 0 0 %f 0 0"); }

private:
    std::string format(const char *pattern) const
    {
        // The largest float takes 47 characters with %f, sign included; two of them and the fixed
        // text stay below 128. A pattern must hold exactly two %f, width first.
        char text[128];
        std::snprintf(text, sizeof text, pattern, double(width), double(height));
        return text;
    }
};

struct ofd_custom_item {
    std::string data_name;
    std::string data_value;
    std::string data_type;
};

struct ofd_page {
    int32_t source = 0; // 0: the JPEG is a file, 1: a caller's buffer
    std::string file;
    const unsigned char *buffer = nullptr; // not owned
    uint32_t buffer_size = 0;
    int width = 0; // pixels
    int height = 0;
    // Dots per inch, converted from the file's density by parse_jpeg.
    double dpi_x = 0;
    double dpi_y = 0;
    std::string media_file;   // "image_<resource id>.jpg"
    std::string content_file; // relative to Doc_0
    int32_t index = 0;
    ofd_box box;
    // The four IDs are 0 until build_document draws them from the document's counter.
    uint32_t page_id = 0;
    uint32_t layer_id = 0;
    uint32_t image_object_id = 0;
    uint32_t resource_id = 0;
};

struct ofd_document {
    std::string creator;
    std::string creator_version;
    // Default page area for Document.xml; each page file also carries its own box, worked out from
    // the JPEG.
    float page_width = 0;
    float page_height = 0;
    uint16_t dpi_x = 0;
    uint16_t dpi_y = 0;
    uint32_t max_unit_id = 0; // the last object ID handed out
    std::vector<ofd_custom_item> custom_items;
    std::vector<ofd_page> pages;
    ofd_callback *notifier = nullptr; // not owned
    // Set by the two JPEG add functions and by create_document; add_customdata leaves it as it
    // was.
    int32_t last_error = 0;
};

namespace
{

using Node = rapidxml::xml_node<char>;

std::string decimal(uint32_t value)
{
    return std::to_string(value);
}

// JPEG stores its numbers high byte first: 0x01 0x2C is 300. The caller makes sure that two bytes
// can be read.
uint32_t bigEndian16(const unsigned char *data)
{
    return uint32_t(data[0]) << 8 | data[1];
}

// Accepts a JPEG with a baseline, extended or progressive frame header and
// takes its pixel size and density into the page.
bool parse_jpeg(const unsigned char *data, size_t size, ofd_page &page)
{
    // Start marker, then the first byte of the next marker. Six bytes are the least, because the
    // first segment's length at offsets 4 and 5 is read below.
    if (size < 6 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return false;

    // JFIF density; a unit other than inch or centimetre, or a zero density
    // (which would give pages of infinite size), counts as 300 dpi.
    page.dpi_x = page.dpi_y = DefaultDpi;
    // In a JFIF header right after the start marker, the unit is at offset 13 and the densities
    // are at 14 and 16, so 18 bytes are needed. 118 dots per centimetre become 118 * 2.54 = 299.72
    // dpi. Each axis falls back to the default by itself.
    if (size >= 18) {
        const unsigned unit = data[13];
        const double x = bigEndian16(data + 14), y = bigEndian16(data + 16);
        const double factor = unit == 1 ? 1.0 : unit == 2 ? 2.54 : 0.0;
        if (factor > 0 && x > 0)
            page.dpi_x = x * factor;
        if (factor > 0 && y > 0)
            page.dpi_y = y * factor;
    }

    // A segment's length counts its own two bytes but not the marker. With a first segment of
    // length 16 the next marker is at 4 + 16 = 20.
    size_t position = 4 + bigEndian16(data + 4);
    while (position + 1 < size) {
        if (data[position] != 0xFF)
            return false;
        const unsigned char marker = data[position + 1];
        // The frame header holds the marker (2 bytes), the length (2) and the precision (1), then
        // the height at offset 5 and the width at 7, so nine bytes must be present.
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (position + 9 > size)
                return false;
            page.height = int(bigEndian16(data + position + 5));
            page.width = int(bigEndian16(data + position + 7));
            // 2480 pixels at 300 dpi are 2480 * 25.4 / 300 = 209.97 mm. The dpi cannot be 0 here,
            // as zero densities were replaced above.
            page.box.width = float(page.width * 25.4 / page.dpi_x);
            page.box.height = float(page.height * 25.4 / page.dpi_y);
            return true;
        }
        if (position + 4 > size)
            return false;
        // Moves on by at least 2 even when the length is 0, so the loop ends on any input.
        position += 2 + bigEndian16(data + position + 2);
    }
    return false;
}

// The whole content of a regular, non-empty file.
bool read_file(const char *path, std::vector<unsigned char> &content)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    // fstat asks about the file already open, so the size and the type belong to the file that is
    // read. A read shorter than that size counts as failure.
    struct stat info;
    bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    if (ok) {
        content.resize(size_t(info.st_size));
        ok = std::fread(content.data(), 1, content.size(), file) == content.size();
    }
    std::fclose(file);
    return ok;
}

// The value must be below 256: the buffer has room for two digits and the closing zero.
std::string hex2(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xF];
}

// A fresh folder parent + "/" + 16 hex digits, readable and writable by the
// user alone; empty when none can be made. Drawn from the system's random
// source: names drawn from the clock could be worked out and taken first by
// anyone.
std::string make_package_folder(const std::string &parent)
{
    QRandomGenerator *random = QRandomGenerator::system();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string folder = parent + "/";
        for (int i = 0; i < 8; ++i)
            folder += hex2(random->bounded(255u));
        // mkdir both tests for the name and takes it in one step. Only a name already taken is
        // worth another draw; other errors, such as a missing parent, end the loop at once.
        if (mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

// 32 hex digits in the form of a version-4 UUID. Drawn from the system's
// random source: documents made in the same second must not share it.
std::string make_document_id()
{
    QRandomGenerator *random = QRandomGenerator::system();
    std::string id;
    // Each round adds one byte as two digits. Byte 7 starts with the version digit 4 and byte 9
    // with the variant digit 8, 9, a or b, which makes them digits 13 and 17 of the ID.
    for (int i = 1; i <= 16; ++i) {
        const unsigned v = random->bounded(255u);
        if (i == 7) {
            id += '4';
            id += hexDigit(v % 15);
        } else if (i == 9) {
            id += "89ab"[random->bounded(4u)];
            id += hexDigit(v % 15);
        } else {
            id += hex2(v);
        }
    }
    return id;
}

// Local time now: kind 0 the date, kind 1 the date and time.
std::string generic_time(int kind)
{
    const std::time_t now = std::time(nullptr);
    std::tm local;
    // tm_year counts from 1900 and tm_mon from 0, hence the additions below: 124 and 0 print as
    // 2024-01.
    localtime_r(&now, &local);
    char text[64];
    if (kind == 0)
        std::snprintf(text, sizeof text, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
    else
        std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// A new document with its declaration and root element carrying the OFD
// namespace; an empty handle when no document can be made.
XML::XmlReader new_xml(const char *rootName, Node *&root)
{
    XML::XmlReader xml;
    try {
        xml = std::make_shared<XML::CXmlReader>();
    } catch (const std::bad_alloc &) {
        return XML::XmlReader();
    }
    // NewDocument keeps references to the encoding and version texts; these constants outlive
    // every document. root is set only when a document was made.
    root = xml->NewDocument(rootName, Encoding, Version);
    XML::Xml_AppendAttribute(root, "xmlns:ofd", Namespace);
    return xml;
}

// Needs the IDs to be complete, since MaxUnitID is the counter's final value: 8 for two pages
// numbered for the first time.
XML::XmlReader make_document_xml(const ofd_document &doc)
{
    Node *root = nullptr;
    XML::XmlReader xml = new_xml("ofd:Document", root);
    if (!xml)
        return xml;
    Node *common = XML::Xml_AppendNode(root, "ofd:CommonData", "");
    XML::Xml_AppendNode(common, "ofd:MaxUnitID", decimal(doc.max_unit_id).c_str());
    ofd_box area;
    area.width = doc.page_width;
    area.height = doc.page_height;
    XML::Xml_AppendNode(XML::Xml_AppendNode(common, "ofd:PageArea", ""), "ofd:PhysicalBox",
                        area.to_physical_box().c_str());
    XML::Xml_AppendNode(common, "ofd:DocumentRes", "DocumentRes.xml");
    Node *pages = XML::Xml_AppendNode(root, "ofd:Pages", "");
    for (const ofd_page &page : doc.pages) {
        Node *entry = XML::Xml_AppendNode(pages, "ofd:Page", "");
        XML::Xml_AppendAttribute(entry, "ID", decimal(page.page_id).c_str());
        XML::Xml_AppendAttribute(entry, "BaseLoc", page.content_file.c_str());
    }
    return xml;
}

// BaseLoc "Res" is the folder in which the bare media file names are looked up, so it must stay
// the folder that fill_package gives to put_page_image.
XML::XmlReader make_res_xml(const ofd_document &doc)
{
    Node *root = nullptr;
    XML::XmlReader xml = new_xml("ofd:Res", root);
    if (!xml)
        return xml;
    XML::Xml_AppendAttribute(root, "BaseLoc", "Res");
    Node *medias = XML::Xml_AppendNode(root, "ofd:MultiMedias", "");
    for (const ofd_page &page : doc.pages) {
        Node *media = XML::Xml_AppendNode(medias, "ofd:MultiMedia", "");
        XML::Xml_AppendAttribute(media, "ID", decimal(page.resource_id).c_str());
        XML::Xml_AppendAttribute(media, "Type", "Image");
        XML::Xml_AppendNode(media, "ofd:MediaFile", page.media_file.c_str());
    }
    return xml;
}

// The page area and the image boundary use the same box text, so the image fills the page.
// ResourceID has to equal the media ID that make_res_xml writes for this page.
XML::XmlReader make_page_xml(const ofd_page &page)
{
    Node *root = nullptr;
    XML::XmlReader xml = new_xml("ofd:Page", root);
    if (!xml)
        return xml;
    const std::string box = page.box.to_physical_box();
    XML::Xml_AppendNode(XML::Xml_AppendNode(root, "ofd:Area", ""), "ofd:PhysicalBox", box.c_str());
    Node *layer =
        XML::Xml_AppendNode(XML::Xml_AppendNode(root, "ofd:Content", ""), "ofd:Layer", "");
    XML::Xml_AppendAttribute(layer, "ID", decimal(page.layer_id).c_str());
    Node *image = XML::Xml_AppendNode(layer, "ofd:ImageObject", "");
    XML::Xml_AppendAttribute(image, "ID", decimal(page.image_object_id).c_str());
    XML::Xml_AppendAttribute(image, "CTM", page.box.to_ctm().c_str());
    XML::Xml_AppendAttribute(image, "Boundary", box.c_str());
    XML::Xml_AppendAttribute(image, "ResourceID", decimal(page.resource_id).c_str());
    return xml;
}

// The document ID and the times are taken anew on each call, so creating from the same handle
// twice gives two different IDs. DocRoot is relative to the package root and must match where
// fill_package writes Document.xml.
XML::XmlReader make_ofd_xml(const ofd_document &doc)
{
    Node *root = nullptr;
    XML::XmlReader xml = new_xml("ofd:OFD", root);
    if (!xml)
        return xml;
    XML::Xml_AppendAttribute(root, "DocType", "OFD");
    XML::Xml_AppendAttribute(root, "Version", "1.1");
    Node *body = XML::Xml_AppendNode(root, "ofd:DocBody", "");
    Node *info = XML::Xml_AppendNode(body, "ofd:DocInfo", "");
    XML::Xml_AppendNode(info, "ofd:DocID", make_document_id().c_str());
    XML::Xml_AppendNode(info, "ofd:CreationDate", generic_time(0).c_str());
    XML::Xml_AppendNode(info, "ofd:ModDate", generic_time(1).c_str());
    XML::Xml_AppendNode(info, "ofd:Creator", doc.creator.c_str());
    XML::Xml_AppendNode(info, "ofd:CreatorVersion", doc.creator_version.c_str());
    if (!doc.custom_items.empty()) {
        Node *datas = XML::Xml_AppendNode(info, "ofd:CustomDatas", "");
        for (const ofd_custom_item &item : doc.custom_items) {
            Node *data = XML::Xml_AppendNode(datas, "ofd:CustomData", item.data_value.c_str());
            XML::Xml_AppendAttribute(data, "Name", item.data_name.c_str());
            XML::Xml_AppendAttribute(data, "Type", item.data_type.c_str());
        }
    }
    XML::Xml_AppendNode(body, "ofd:DocRoot", "Doc_0/Document.xml");
    return xml;
}

// Null is a caller's error, caught by the assertion only in builds that keep assertions.
ofd_document *document_of(ofd_context ctx)
{
    assert(ctx && "ofd: null context");
    return static_cast<ofd_document *>(ctx);
}

// Writes the page's JPEG into the package's resource folder.
bool put_page_image(const ofd_page &page, const std::string &res)
{
    const std::string target = helper::combine_path_file(res.c_str(), page.media_file.c_str());
    if (page.source == 0)
        return helper::copy_file(page.file.c_str(), target.c_str(), true);
    return helper::write_buffer_to_file(target.c_str(), page.buffer, page.buffer_size);
}

// Steps of create_document from the package folder on; the code, with the
// package folder still in place.
int fill_package(ofd_document &doc, const std::string &package,
                 const std::function<int(const std::string &)> &compress)
{
    ofd_callback *notifier = doc.notifier;
    // Reports the text to the callback, if there is one, and hands the code back, so that a
    // failing step is a single return. Cancelling does not use it: the caller asked for that and
    // gets no error text.
    auto fail = [notifier](int code, const char *message) {
        if (notifier)
            notifier->showMessage(message, -1);
        return code;
    };

    const std::string doc0 = package + "/Doc_0";
    const std::string res = doc0 + "/Res";
    // Res lies inside Doc_0 and cannot exist without it, so only the second result is tested.
    helper::create_directory(doc0.c_str());
    if (!helper::create_directory(res.c_str()))
        return fail(OFD_RES_DIRECTORY, "create res directory error");

    // Both are built in memory before any image is copied, so a failure here costs no copying;
    // they are written after the pages.
    XML::XmlReader documentXml = make_document_xml(doc);
    XML::XmlReader resXml = make_res_xml(doc);
    if (!documentXml || !resXml)
        return fail(OFD_XML_DOCUMENT, "create ofd xml document error");

    if (notifier)
        notifier->showMessage("copy image files", 0);
    const long long total = (long long)doc.pages.size();
    for (const ofd_page &page : doc.pages) {
        // index counts from 0, the callback's positions from 1.
        const long long position = page.index + 1;
        if (notifier) {
            bool cancel = false;
            notifier->onPosChanging(total, position, cancel);
            if (cancel)
                return OFD_CANCELLED;
        }
        if (!put_page_image(page, res))
            return fail(OFD_IMAGE_FAILED,
                        page.source == 0 ? "page image copy failed!" : "page image create error!");
        const std::string content =
            helper::combine_path_file(doc0.c_str(), page.content_file.c_str());
        // The page's own folder, such as Pages/Page_0, has to exist before WriteToFile can open a
        // file in it.
        helper::create_file_directory(content.c_str());
        XML::XmlReader pageXml = make_page_xml(page);
        if (!pageXml)
            return fail(OFD_XML_DOCUMENT, "make page context xml document error");
        if (!pageXml->WriteToFile(content.c_str(), 0))
            return fail(OFD_XML_FILE, "create page context xml file error");
        if (notifier)
            notifier->onPosChanged(total, position);
    }

    XML::XmlReader ofdXml = make_ofd_xml(doc);
    if (!ofdXml)
        return fail(OFD_XML_DOCUMENT, "create main xml document error");

    if (notifier)
        notifier->showMessage("create ofd document xml files", 0);
    if (!resXml->WriteToFile((doc0 + "/DocumentRes.xml").c_str(), 0))
        return fail(OFD_XML_FILE, "create res xml file error");
    if (!documentXml->WriteToFile((doc0 + "/Document.xml").c_str(), 0) ||
        !ofdXml->WriteToFile((package + "/OFD.xml").c_str(), 0))
        return fail(OFD_XML_FILE, "create root xml file error");

    if (notifier)
        notifier->showMessage("compress files", 0);
    // Has to come last, as it packs what is on disk at this moment; the folder is removed by
    // build_document afterwards.
    if (compress(package) != 0)
        return fail(OFD_COMPRESS, "compress out file error");
    return OFD_OK;
}

} // namespace

ofd_context init_context(const ofd_docinfo *docinfo, ofd_callback *callback)
{
    // The two texts are made into std::string below, which must not be given null.
    assert(docinfo && docinfo->creator && docinfo->creator_version && "ofd: bad docinfo");
    ofd_document *doc = new ofd_document;
    doc->creator = docinfo->creator;
    doc->creator_version = docinfo->creator_version;
    doc->page_width = docinfo->page_width;
    doc->page_height = docinfo->page_height;
    doc->dpi_x = doc->dpi_y = docinfo->page_dpi;
    doc->notifier = callback;
    return doc;
}

int add_jpeg_image(ofd_context ctx, const char *img_file)
{
    ofd_document *doc = document_of(ctx);
    assert(img_file && "ofd: null image file");
    std::vector<unsigned char> content;
    ofd_page page;
    // The content is needed only for this check and is dropped on return; the page keeps the path.
    // A page is added only after both tests, so a refused file leaves the list as it was.
    if (!read_file(img_file, content) || !parse_jpeg(content.data(), content.size(), page))
        return doc->last_error = OFD_BAD_JPEG;
    page.source = 0;
    page.file = img_file;
    doc->pages.push_back(page);
    return doc->last_error = OFD_OK;
}

int add_jpeg_buffer(ofd_context ctx, const unsigned char *buff, uint32_t size)
{
    ofd_document *doc = document_of(ctx);
    assert(buff && size > 0 && "ofd: empty buffer");
    ofd_page page;
    if (!parse_jpeg(buff, size, page))
        return doc->last_error = OFD_BAD_JPEG;
    page.source = 1;
    page.buffer = buff;
    page.buffer_size = size;
    doc->pages.push_back(page);
    return doc->last_error = OFD_OK;
}

int add_customdata(ofd_context ctx, const char *name, const char *value, const char *type)
{
    ofd_document *doc = document_of(ctx);
    assert(name && value && type && "ofd: null custom data");
    doc->custom_items.push_back({name, value, type});
    return OFD_OK;
}

namespace
{

// create_document with the package folder made in parent and zipped by
// compress.
int build_document(ofd_context ctx, const std::string &parent,
                   const std::function<int(const std::string &)> &compress)
{
    ofd_document *doc = document_of(ctx);
    // Returns before the callback is told anything.
    if (doc->pages.empty())
        return doc->last_error = OFD_NO_PAGES;

    ofd_callback *notifier = doc->notifier;
    if (notifier)
        notifier->showMessage("init", 0);
    doc->last_error = OFD_OK;

    // Four IDs per page: the first page gets 1 for itself, 2 for its resource, 3 for the layer and
    // 4 for the image object, the second page 5 to 8. The first image is therefore image_2.jpg.
    // The counter is not set back, so a second create_document on the handle goes on from there.
    for (size_t n = 0; n < doc->pages.size(); ++n) {
        ofd_page &page = doc->pages[n];
        page.index = int32_t(n);
        page.page_id = ++doc->max_unit_id;
        page.resource_id = ++doc->max_unit_id;
        page.layer_id = ++doc->max_unit_id;
        page.image_object_id = ++doc->max_unit_id;
        page.content_file = "Pages/Page_" + std::to_string(n) + "/Context.xml";
        page.media_file = "image_" + decimal(page.resource_id) + ".jpg";
    }

    const std::string package = make_package_folder(parent);
    if (package.empty()) {
        if (notifier)
            notifier->showMessage("create res directory error", -1);
        doc->last_error = OFD_RES_DIRECTORY;
    } else {
        doc->last_error = fill_package(*doc, package, compress);
    }

    if (notifier)
        notifier->showMessage("cleaup tmp files", 0);
    // Only a folder this call created is ever removed.
    if (!package.empty())
        helper::delete_directory(package.c_str());
    return doc->last_error;
}

} // namespace

int create_document(ofd_context ctx, const char *out_ofd_file)
{
    assert(out_ofd_file && "ofd: null output path");
    const std::string output = out_ofd_file;
    // Stripping drops the random folder name, so OFD.xml lies at the root of the archive.
    return build_document(ctx, "/tmp", [&output](const std::string &package) {
        return zip::zip_compress(package, output, true);
    });
}

int create_document(ofd_context ctx, int out_fd, const char *work_folder)
{
    assert(out_fd >= 0 && work_folder && "ofd: no output");
    return build_document(ctx, work_folder, [out_fd](const std::string &package) {
        return zip::zip_compress(package, out_fd, true);
    });
}

void destory_context(ofd_context ctx)
{
    // The cast back matters: deleting through the bare handle would not run the destructor that
    // frees the strings and lists.
    delete static_cast<ofd_document *>(ctx);
}

int get_lasterror(ofd_context ctx)
{
    // Casts directly instead of calling document_of, because null is a permitted handle here.
    return ctx ? static_cast<ofd_document *>(ctx)->last_error : -1;
}

} // namespace ofd
