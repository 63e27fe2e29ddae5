// Writes JPEG page images into one OFD document: a zip package with the
// package root, one document, its resource list, one content file per page
// and a copy of each JPEG, every page showing its JPEG over the whole page.
//
// Calling order: init_context, any number of add_jpeg_image, add_jpeg_buffer
// and add_customdata, create_document, destory_context. All calls run on the
// caller's thread; a handle is used by one thread. Results are 0 or one of the
// negative codes below.
#pragma once

#include <cstdint>

namespace ofd
{

enum {
    OFD_OK = 0,
    OFD_NO_PAGES = -2,      // the document has no pages
    OFD_CANCELLED = -3,     // the callback cancelled
    OFD_BAD_JPEG = -4,      // the JPEG was refused by an add operation
    OFD_IMAGE_FAILED = -5,  // a page's JPEG cannot be put into the package
    OFD_XML_DOCUMENT = -6,  // an XML document object cannot be made
    OFD_XML_FILE = -7,      // an XML file cannot be written
    OFD_RES_DIRECTORY = -8, // the resource folder cannot be created
    OFD_COMPRESS = -9,      // the package cannot be zipped
};

struct ofd_docinfo {
    uint64_t reserved;           // read by neither side
    uint16_t page_dpi;           // kept in the document, not used by the writer
    uint16_t page_width;         // default page area, millimetres
    uint16_t page_height;        // millimetres
    const char *creator;         // copied
    const char *creator_version; // copied
};

// Progress and messages of create_document. The caller owns the object and
// keeps it alive while the context exists.
class ofd_callback
{
public:
    // A step (code 0) or an error text (code -1).
    virtual void showMessage(const char *message, int code) = 0;
    // Before page position (from 1) of total is written; setting cancel
    // stops the document with OFD_CANCELLED.
    virtual void onPosChanging(long long total, long long position, bool &cancel) = 0;
    // After that page's JPEG and content file are written.
    virtual void onPosChanged(long long total, long long position) = 0;

protected:
    ~ofd_callback() = default;
};

using ofd_context = void *;

// A new handle; callback may be null.
ofd_context init_context(const ofd_docinfo *docinfo, ofd_callback *callback);

// Adds a page whose JPEG is the file; the file is read again by
// create_document, so it must still exist then. 0, or OFD_BAD_JPEG with
// nothing added.
int add_jpeg_image(ofd_context ctx, const char *img_file);

// Adds a page whose JPEG is the caller's buffer, referenced and not copied:
// keep it alive until create_document returns. 0, or OFD_BAD_JPEG.
int add_jpeg_buffer(ofd_context ctx, const unsigned char *buff, uint32_t size);

// Adds one item of custom document data.
int add_customdata(ofd_context ctx, const char *name, const char *value, const char *type);

// Builds the package in a private temporary folder, zips it to out_ofd_file
// and removes the folder; the result code, also kept as the last error.
int create_document(ofd_context ctx, const char *out_ofd_file);

// The same, with the package written through out_fd (from its current
// offset; the descriptor stays open) and the package folder made inside
// work_folder instead of /tmp.
int create_document(ofd_context ctx, int out_fd, const char *work_folder);

// Frees the handle (null allowed); never the caller's buffers or callback.
void destory_context(ofd_context ctx);

// The result of the last operation; -1 for a null handle.
int get_lasterror(ofd_context ctx);

} // namespace ofd
