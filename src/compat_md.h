/*
 * The MD5 and SHA-1 of the system's digest library, under libmd's and
 * OpenBSD's names: MD5_CTX, MD5Init, MD5Update, MD5Final, SHA1_CTX,
 * SHA1Init, SHA1Update, SHA1Final, MD5_DIGEST_LENGTH and
 * SHA1_DIGEST_LENGTH. FreeBSD names SHA-1 in <sha.h> (SHA_CTX,
 * SHA1_Init, ...), and its MD5Update takes an unsigned int length, which
 * a longer text is fed to in pieces. The configure step
 * (cmake/compat.cmake) says which; TRELLMOX_COMPAT_FORCE takes both
 * where libmd's copy of <sha.h> serves.
 */
#ifndef TRELLMOX_COMPAT_MD_H
#define TRELLMOX_COMPAT_MD_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <md5.h>

#ifdef TRELLMOX_MD_SHA_H
#include <sha.h>
#ifndef SHA1_DIGEST_LENGTH
#define SHA1_DIGEST_LENGTH SHA_DIGEST_LENGTH
#endif
typedef SHA_CTX SHA1_CTX;
#define SHA1Init(ctx) SHA1_Init(ctx)
#define SHA1Update(ctx, p, n) SHA1_Update(ctx, p, n)
#define SHA1Final(digest, ctx) SHA1_Final(digest, ctx)
#else
#include <sha1.h>
#endif

#ifdef TRELLMOX_MD5_UPDATE_UINT
static inline void
compat_md5_update(MD5_CTX *ctx, const uint8_t *p, size_t n)
{
	for (; n > UINT_MAX; n -= UINT_MAX, p += UINT_MAX)
		MD5Update(ctx, p, UINT_MAX);
	MD5Update(ctx, p, static_cast<unsigned int>(n));
}
#define MD5Update(ctx, p, n) compat_md5_update(ctx, p, n)
#endif

#endif
