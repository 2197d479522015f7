//! Shift_JIS to ISO-2022-JP the way an encoding_rs user writes it: decode to Unicode,
//! then encode, each with the crate's own one-call functions.

use encoding_rs::{ISO_2022_JP, SHIFT_JIS};

/// Converts `length` bytes at `input` and copies at most `capacity` bytes of the result to
/// `output`; gives the length of the whole result.
///
/// # Safety
/// `input` must point to `length` readable bytes and `output` to `capacity` writable ones.
#[no_mangle]
pub unsafe extern "C" fn quillet_encoding_rs_convert(
    input: *const u8,
    length: usize,
    output: *mut u8,
    capacity: usize,
) -> usize {
    let bytes = std::slice::from_raw_parts(input, length);
    let (text, _, _) = SHIFT_JIS.decode(bytes);
    let (encoded, _, _) = ISO_2022_JP.encode(&text);
    let copied = encoded.len().min(capacity);
    std::ptr::copy_nonoverlapping(encoded.as_ptr(), output, copied);
    encoded.len()
}
